/*
 * Offers static helpers to the rest of the app: alerts, error text, network warm-up, host lookup,
 * and date and number conversion. The only state is the held connection, guarded by a mutex.
 * prepareConnection and getIpAddrFromHost can block on the network, so they post their UI work to
 * the main run loop; ShowAlertView and ShowAttentionView act directly on the caller's thread.
 */
#include "OrvoFunction.h"

#include <mutex>

#include <orvo/base/Log.h>
#include <orvo/base/RunLoop.h>
#include <orvo/base/Settings.h>
#include <orvo/net/Network.h>
#include <orvo/ui/Application.h>

namespace orvo::app {

ORVO_DEFINE_CLASS(OrvoFunction, base::Object, [](base::ClassInfo&) {})

namespace {

// The connection that closeConnection cancels; nothing fills it while the
// warm-up runs synchronously on its caller's thread.
std::mutex gConnectionMutex;
Ref<net::HttpConnection> g_httpConnection;

// The title is looked up in the string table here, while the message is shown as given, so callers
// localize it themselves.
void showAlert(const char* title, const String& message) {
    auto alert = base::make<ui::AlertView>(base::localized(title), message, nullptr,
                                           base::localized("Confirm"));
    alert->show();
}

}  // namespace

void OrvoFunction::ShowAlertView(const String& message) {
    showAlert("Warning", message);
}

void OrvoFunction::ShowAttentionView(const String& message) {
    showAlert("Attention", message);
}

void OrvoFunction::ShowAlertViewOnMainThread(const String& message) {
    // The message is captured by value because this returns before the alert is shown.
    base::RunLoop::main().post([message] { ShowAlertView(message); });
}

String OrvoFunction::getErrorMsg(int number) {
    // The leading space is what separates colon and number in sdkErrorText: "Login failed" with
    // error 7 becomes "Login failed: 7".
    return String::format(" %d", number);
}

String OrvoFunction::sdkErrorText(const String& message, unsigned error) {
    const String number = getErrorMsg(static_cast<int>(error));
    return String::format("%@:%@", message, number);
}

bool OrvoFunction::prepareConnection() {
    closeConnection();
    // Posted because the caller may be on another thread. The indicator is left on when this
    // function returns.
    base::RunLoop::main().post(
        [] { ui::Application::shared().setNetworkActivityIndicatorVisible(true); });
    if (net::isLocalWiFiReachable()) return true;
    // No Wi-Fi: the handset would use the cellular network, which a request
    // to a web host brings up before the device login.
    net::HttpConnection request(String::fromUTF8("http://" + net::warmUpHost() + "/"),
                                net::HttpConnection::defaultTimeout);
    // Blocks until an answer or the timeout. Only the traffic matters: the answer is dropped and
    // the result is true either way.
    const auto answer = request.sendSynchronously();
    (void)String::fromUTF8(answer.body);
    return true;
}

bool OrvoFunction::closeConnection() {
    Ref<net::HttpConnection> held;
    {
        std::lock_guard lock(gConnectionMutex);
        // Taken out under the lock but cancelled outside it, so a slow cancel holds nobody up and
        // a second caller finds null.
        held = std::move(g_httpConnection);
    }
    if (held) held->cancel();
    return true;
}

String OrvoFunction::getIpAddrFromHost(const String& host) {
    String name = host;
    if (name.length() > 7 && name.substringTo(7).uppercased().isEqual("HTTP://"))
        name = name.substringFrom(7);
    // The path is cut before the port: "host:8000/live" becomes "host:8000" and then "host".
    for (const char* cut : {"/", ":"}) {
        const auto at = name.find(cut);
        if (at.found()) name = name.substringTo(at.location);
    }
    // IPv4 only, and the first address wins. A failed lookup returns an empty string, which
    // callers must check for.
    const auto addresses = net::lookupIPv4(name.utf8());
    if (addresses.empty()) {
        base::systemLogf("Orvo->OrvoFunction::getIpAddrFromHost lookup failed");
        ShowAlertViewOnMainThread(base::localized("DNS failed"));
        return {};
    }
    return String::fromUTF8(addresses.front());
}

base::Date OrvoFunction::genDateByTime(int year, int month, int day, int hour, int minute,
                                       int second) {
    // If the calendar yields no date for these fields, the result is a default-constructed Date.
    return base::calendar::localDate({year, month, day, hour, minute, second})
        .value_or(base::Date{});
}

base::Date OrvoFunction::genDateByTime(const __fTIME& t) {
    return genDateByTime(static_cast<int>(t.dwYear), static_cast<int>(t.dwMonth),
                         static_cast<int>(t.dwDay), static_cast<int>(t.dwHour),
                         static_cast<int>(t.dwMinute), static_cast<int>(t.dwSecond));
}

String OrvoFunction::figureLongHandle(int n) {
    // Pads single digits for clock-style text: 7 gives "07", 12 stays "12", and negative numbers
    // are printed unpadded.
    return n >= 0 && n <= 9 ? String::format("0%d", n) : String::format("%d", n);
}

}  // namespace orvo::app
