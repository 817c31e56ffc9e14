// Class methods that every screen shares: the two alert boxes, the error
// number as text, the network warm-up before a device connection, host name
// to dotted IPv4 text, and the date helpers of record search and playback.
#pragma once

#include "AppTypes.h"
#include <orvo/base/Date.h>
#include <orvo/base/Object.h>
#include <orvo/base/String.h>
#include <netsdk/NetSdk.h>

namespace orvo::app {

class OrvoFunction : public base::Object {
    ORVO_OBJECT(OrvoFunction, base::Object)
public:
    OrvoFunction() = delete;

    // A modal alert titled the localized "Warning" with the message as it
    // is and one button, the localized "Confirm". Main thread only.
    static void ShowAlertView(const String& message);
    // The same titled the localized "Attention".
    static void ShowAttentionView(const String& message);
    // ShowAlertView on the main thread, from any thread, without waiting.
    static void ShowAlertViewOnMainThread(const String& message);

    // " %d": a blank, then the number.
    static String getErrorMsg(int number);
    // The SDK failure text: the message, ":" and getErrorMsg of the error.
    static String sdkErrorText(const String& message, unsigned error);

    // Shows the network activity indicator; without Wi-Fi sends one GET to
    // the warm-up host (8 s time-out, answer dropped) to wake the cellular
    // network. Always true. Any thread.
    static bool prepareConnection();
    // Cancels and forgets the held connection, if any. Always true.
    static bool closeConnection();

    // The first IPv4 address of a device host name as dotted text; an
    // "http://" prefix (any case), a path and a port are cut first. Absent
    // after a failed lookup, which is reported with the alert "DNS failed"
    // handed to the main thread. Any thread.
    static String getIpAddrFromHost(const String& host);

    // The instant of these Gregorian fields in the local time zone.
    static base::Date genDateByTime(int year, int month, int day, int hour, int minute, int second);
    // The same of a device time's fields.
    static base::Date genDateByTime(const __fTIME& time);
    // "0%d" for 0 to 9, else "%d".
    static String figureLongHandle(int n);
};

}  // namespace orvo::app
