/*
 * Keeps the app-wide objects behind one mutex and fills them from the local store. The lock covers
 * the references, not the objects they point to: a getter returns a copy of the reference, a
 * setter swaps it. The three list loaders build a new array and publish it once it is filled, so a
 * failed read leaves the former list in place. The account and settings loaders publish an object
 * with initial values first, so callers find one even after a failure. loadUserInfo has to run
 * before loadLocalConfigInfo, which looks its row up by the account's name.
 */
#include "OrvoAppState.h"

#include <algorithm>
#include <vector>

#include <dbstore/DBInterface.h>
#include "ZanUIDec.h"
#include <orvo/base/Log.h>
#include <orvo/ui/Application.h>

namespace orvo::app {

ORVO_DEFINE_CLASS(OrvoAppState, base::Object, [](base::ClassInfo&) {})

namespace {

// Turns a null message into an empty string, because the loaders pass it to a %s format, where
// null is not allowed.
const char* lastStoreMessage() {
    const char* m = GetLastErrorMsg();
    return m ? m : "";
}

}  // namespace

Ref<OrvoAppState> OrvoAppState::shared() {
    const auto delegate = ui::Application::shared().delegateObject();
    // Asks for the owner interface instead of the delegate class, so this code does not depend on
    // OrvoAppDelegate. A missing delegate also ends in null, since dynamic_cast of null is null.
    const auto* owner = dynamic_cast<const OrvoAppStateOwner*>(delegate.get());
    return owner ? owner->appState() : nullptr;
}

// ---- properties

#define ORVO_STATE_PROPERTY(Type, getter, setter, member) \
    Type OrvoAppState::getter() const {                   \
        std::lock_guard lock(mutex_);                     \
        return member;                                    \
    }                                                     \
    void OrvoAppState::setter(const Type& value) {        \
        Type old;                                         \
        std::lock_guard lock(mutex_);                     \
        old = std::move(member);                          \
        member = value;                                   \
    }

// In each generated setter the old value is declared before the lock, so it is destroyed after the
// unlock. If it was the last reference, its destructor may call back into this state without
// blocking on the non-recursive mutex.
ORVO_STATE_PROPERTY(Ref<ui::NavigationController>, ovroNavViewController, setOvroNavViewController,
                    ovroNavViewController_)
ORVO_STATE_PROPERTY(Ref<ui::ViewController>, realPlayViewController, setRealPlayViewController,
                    realPlayViewController_)
ORVO_STATE_PROPERTY(Ref<ui::ViewController>, playBackViewController, setPlayBackViewController,
                    playBackViewController_)
ORVO_STATE_PROPERTY(Ref<model::UserInfo>, m_userInfo, setM_userInfo, m_userInfo_)
ORVO_STATE_PROPERTY(ArrayRef<model::DeviceInfo>, m_deviceArray, setM_deviceArray, m_deviceArray_)
ORVO_STATE_PROPERTY(ArrayRef<model::GroupInfo>, m_groupArray, setM_groupArray, m_groupArray_)
ORVO_STATE_PROPERTY(ArrayRef<model::BookMarkInfo>, m_bookMarkArray, setM_bookMarkArray,
                    m_bookMarkArray_)
ORVO_STATE_PROPERTY(Ref<model::LocalConfigInfo>, m_localCfgInfo, setM_localCfgInfo, m_localCfgInfo_)
ORVO_STATE_PROPERTY(Ref<ZanUIDec>, m_zanUIDec, setM_zanUIDec, m_zanUIDec_)

#undef ORVO_STATE_PROPERTY

// ---- the loaders

bool OrvoAppState::loadUserInfo() {
    // Published before the store is read, so m_userInfo() is non-null even when this returns
    // false; the registration screen is handed this empty account.
    setM_userInfo(base::make<model::UserInfo>());
    // Only a negative number is an error here. Zero accounts pass this test and are caught below
    // by count <= 0.
    if (GetUserNum() < 0) {
        base::systemLogf("OrvoAppDelegate->GetUserNum < 0");
        return false;
    }
    // GetUserList is told no capacity, so the buffer must have room for the store's maximum.
    std::vector<STRU_USER_INFO> users(DB_MAX_USER_NUM);
    int count = 0;
    if (!GetUserList(users.data(), &count) || count <= 0) {
        base::systemLogf("OrvoAppDelegate->GetUserList fail, errorCode:%d, errorMsg:%s",
                         GetLastError(), lastStoreMessage());
        return false;
    }
    // Only the first row counts: with three stored accounts, the app works with row 0 and ignores
    // the other two.
    const STRU_USER_INFO& first = users[0];
    auto user = m_userInfo();
    user->setNUserID(first.nUserID);
    user->setNSaveFlag(first.nSaveUserInfo);
    user->setNUserType(first.nUserType);
    user->setNAutoLoginFlag(first.nAutoLogin);
    user->setChUserName(model::recordText(first.chUserName));
    user->setChPassWord(model::recordText(first.chPassWord));
    return true;
}

bool OrvoAppState::loadLocalConfigInfo() {
    auto cfg = base::make<model::LocalConfigInfo>();
    // Published before the lookup, so on failure the state holds the initial values, which
    // addMissingLocalConfig then writes to the store.
    setM_localCfgInfo(cfg);
    STRU_LOCALCFG_INFO record;
    const std::string name = m_userInfo()->chUserName().utf8();
    if (!GetLocalCfg(name.c_str(), &record)) return false;
    cfg->setNUserID(m_userInfo()->nUserID());
    cfg->setCapturePath(model::recordText(record.chPicPath));
    cfg->setRecordPath(model::recordText(record.chRecPath));
    cfg->setPtzStepVal(record.nSpeed);
    const String ddns = model::recordText(record.chReserve1);
    // chReserve1 carries the DNS address. An empty field leaves the initial address of the new
    // object in force instead of blanking it.
    if (!ddns.isEmpty()) cfg->setDnsAdress(ddns);
    return true;
}

bool OrvoAppState::loadDeviceInfo() {
    std::vector<STRU_DEVICE_INFOEX> records(DB_MAX_DEVICE_NUM);
    int count = 0;
    if (!GetDeviceListEx(records.data(), &count)) {
        base::systemLogf("OrvoAppDelegate->loadDeviceInfo fail, errorCode:%d, errorMsg:%s",
                         GetLastError(), lastStoreMessage());
        return false;
    }
    auto devices = base::makeArray<model::DeviceInfo>();
    // The second bound keeps the loop inside the buffer should the store report more rows than it
    // holds.
    for (int i = 0; i < count && i < DB_MAX_DEVICE_NUM; ++i) {
        const STRU_DEVICE_INFOEX& r = records[static_cast<std::size_t>(i)];
        auto d = base::make<model::DeviceInfo>();
        d->setNDeviceID(r.nDeviceID);
        d->setChDeviceName(model::recordText(r.chDeviceName));
        d->setNRegType(r.nRegType);
        d->setChDeviceAddr(model::recordText(r.chDeviceAddr));
        d->setNDevicePort(r.nDevicePort);
        d->setChLoginName(model::recordText(r.chLoginName));
        d->setChPassWord(model::recordText(r.chPassWord));
        // A device has at most 64 channels, whatever an older row holds.
        d->setNChannelNum(std::clamp(r.nChannelNum, 0, static_cast<int>(DB_MAX_CHANNEL_NUM)));
        d->setNDomainID(r.nDomainID);
        d->setChDNSAddr(model::recordText(r.chDDNSAddr));
        d->setNAlarmInfoRcvFlag(r.nAlarmRcvFlag);
        d->setNMsgPushRcvFlag(r.nMsgPushRcvFlag);
        auto channels = base::makeArray<model::ChannelInfo>();
        // Applies the same limits to the raw number as the clamp above, so list length and
        // nChannelNum agree: a row with 70 gives 64 channels and 64, a row with -1 gives none and
        // 0.
        for (int j = 0; j < r.nChannelNum && j < DB_MAX_CHANNEL_NUM; ++j) {
            const STRU_CHANNEL_INFO& rc = r.struChannelInfo[j];
            auto c = base::make<model::ChannelInfo>();
            c->setNChannelNo(rc.nChannelNo);
            c->setChChannelName(model::recordText(rc.chChannelName));
            c->setNStreamType(rc.nStreamType);
            // Not read from the row, so the flag starts as false after every load.
            c->setBForbid(false);
            channels->add(c);
        }
        d->setChannelInfoArray(channels);
        devices->add(d);
    }
    // Replaces the array instead of refilling it: code that still holds the former one keeps its
    // old devices until it asks the state again.
    setM_deviceArray(devices);
    return true;
}

bool OrvoAppState::loadFavoriteInfo() {
    std::vector<STRU_GROUP_INFO> records(DB_MAX_GROUP_NUM);
    int count = 0;
    // On failure the previous favourites stay in the state, which matters when a screen asks for a
    // reload.
    if (!GetGroupList(records.data(), &count)) {
        base::systemLogf("OrvoNavViewController->loadFavoriteInfo fail, errorCode:%d, errorMsg:%s",
                         GetLastError(), lastStoreMessage());
        return false;
    }
    auto groups = base::makeArray<model::GroupInfo>();
    for (int i = 0; i < count && i < DB_MAX_GROUP_NUM; ++i) {
        const STRU_GROUP_INFO& r = records[static_cast<std::size_t>(i)];
        // A favourite carries its own copies of the device's address, port and login; it holds no
        // reference to a DeviceInfo.
        auto g = base::make<model::GroupInfo>();
        g->setNDeviceID(r.nDeviceID);
        g->setNChannelNo(r.nChannelNo);
        g->setNDevicePort(r.nDevicePort);
        g->setNStreamType(r.nStreamType);
        g->setNRegType(r.nRegType);
        g->setChChannelName(model::recordText(r.chChannelName));
        g->setChDeviceName(model::recordText(r.chDeviceName));
        g->setChDeviceAddr(model::recordText(r.chDeviceAddr));
        g->setChLoginName(model::recordText(r.chLoginName));
        g->setChPassWord(model::recordText(r.chPassWord));
        groups->add(g);
    }
    setM_groupArray(groups);
    return true;
}

bool OrvoAppState::loadBookMarkInfo() {
    std::vector<STRU_BOOKMARK_INFO> records(DB_MAX_BOOKMARK_NUM);
    int count = 0;
    if (!GetBookMarkList(records.data(), &count)) {
        base::systemLogf("OrvoNavViewController->loadBookMarkInfo fail, errorCode:%d, errorMsg:%s",
                         GetLastError(), lastStoreMessage());
        return false;
    }
    auto marks = base::makeArray<model::BookMarkInfo>();
    for (int i = 0; i < count && i < DB_MAX_BOOKMARK_NUM; ++i) {
        const STRU_BOOKMARK_INFO& r = records[static_cast<std::size_t>(i)];
        auto m = base::make<model::BookMarkInfo>();
        m->setNBookmarkID(r.nBookMarkID);
        m->setChBookmarkName(model::recordText(r.chBookMarkName));
        auto windows = base::makeArray<model::BookMark_DeviceChannelInfo>();
        // Items without a device are added too, so an entry's position in the list stays the same
        // as its position in the row.
        for (const STRU_BOOKMARK_ITEM& item : r.struItem) {
            auto w = base::make<model::BookMark_DeviceChannelInfo>();
            w->setNDeviceID(item.nDeviceID);
            w->setNChannelNo(item.nChannelNo);
            w->setNStreamType(item.nStreamType);
            windows->add(w);
        }
        m->setDeviceChannelInfoArray(windows);
        marks->add(m);
    }
    // Published before the clean-up below, which edits this same array, so its removals show in
    // the state as well.
    setM_bookMarkArray(marks);
    // Bookmarks whose four windows all lost their device go from the store.
    for (std::size_t i = 0; i < marks->count();) {
        // The index moves on only when nothing was removed. With A, B, C and B unused, removing B
        // at index 1 shifts C to index 1, where the next pass examines it.
        auto mark = marks->objectAt(i);
        bool used = false;
        for (const auto& w : mark->deviceChannelInfoArray()->snapshot())
            if (w->nDeviceID() != 0) {
                used = true;
                break;
            }
        // The store goes first: if the deletion fails, the bookmark stays in the list too, so both
        // agree, and the index still advances so the loop ends. Such a failure does not change the
        // result, which is true once the rows were read.
        if (!used && DelBookMark(mark->nBookmarkID()))
            marks->removeAt(i);
        else
            ++i;
    }
    return true;
}

}  // namespace orvo::app
