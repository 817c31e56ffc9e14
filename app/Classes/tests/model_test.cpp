// The app's model objects: defaults, initialisers, text decoding from store
// records and shared references.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "BookMarkInfo.h"
#include "DeviceInfo.h"
#include "GroupInfo.h"
#include "LocalConfigInfo.h"
#include "UserInfo.h"
#include <orvo/base/Settings.h>
#include <orvo/base/SettingsTesting.h>

using namespace orvo::model;
namespace base = orvo::base;

namespace {
// Compares byte by byte, so padding and unnamed regions count too. The caller must pass at least n
// readable bytes; n of 0 gives true.
bool allZero(const void* p, std::size_t n) {
    auto* b = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i)
        if (b[i]) return false;
    return true;
}
}  // namespace

TEST(Model, NewDeviceOwnsTwoZeroedBlocksAndHasNoAlarmChannel) {
    auto d = base::make<DeviceInfo>();
    EXPECT_EQ(d->lAlarmHandle(), -1);
    EXPECT_EQ(d->lUserID(), 0);
    EXPECT_FALSE(d->bLogined());
    EXPECT_FALSE(d->bHaveIPChannel());
    EXPECT_FALSE(d->bDeleted());
    EXPECT_EQ(d->nDevicePort(), 0);
    EXPECT_TRUE(d->chDeviceName().isNil());
    EXPECT_EQ(d->channelInfoArray(), nullptr);
    ASSERT_NE(d->lpDeviceInfo(), nullptr);
    ASSERT_NE(d->lpIPConfigInfo(), nullptr);
    EXPECT_TRUE(allZero(d->lpDeviceInfo(), 80));
    EXPECT_TRUE(allZero(d->lpIPConfigInfo(), 10660));
    // Ties the struct to the 80 bytes checked above and allocated again below for the replacement
    // block.
    EXPECT_EQ(sizeof(*d->lpDeviceInfo()), 80u);
    // The login fills the blocks; the app reads bytes 52 and 53 and the
    // enable bytes from 9476 and 9508.
    auto* login = reinterpret_cast<unsigned char*>(d->lpDeviceInfo());
    // Written by raw offset and read back by field name, so a field that moves within the struct
    // fails here.
    login[52] = 4;
    login[53] = 1;
    EXPECT_EQ(d->lpDeviceInfo()->channelCount, 4);
    EXPECT_EQ(d->lpDeviceInfo()->firstChannel, 1);
    auto* ip = reinterpret_cast<unsigned char*>(d->lpIPConfigInfo());
    ip[9476] = 1;
    ip[10659] = 1;  // the last byte is the block's own
    // A replaced block is freed (asan checks), the new one is kept.
    auto* fresh = static_cast<NET_DVR_LOGIN_DEVICEINFO*>(std::calloc(1, 80));
    // The block comes from calloc and the test never frees it: the device owns it from this call
    // on.
    d->setLpDeviceInfo(fresh);
    EXPECT_EQ(d->lpDeviceInfo(), fresh);
    // A setter that freed its old block without comparing pointers first would leave the device
    // holding freed memory here.
    d->setLpDeviceInfo(fresh);  // the same block again stays
    EXPECT_EQ(d->lpDeviceInfo(), fresh);
}

TEST(Model, PlainInitialisersGiveZerosFalseAndNoTexts) {
    auto c = base::make<ChannelInfo>();
    EXPECT_EQ(c->nChannelNo(), 0);
    EXPECT_EQ(c->nStreamType(), 0);
    EXPECT_FALSE(c->bForbid());
    EXPECT_TRUE(c->chChannelName().isNil());
    auto u = base::make<UserInfo>();
    EXPECT_EQ(u->nUserID(), 0);
    EXPECT_EQ(u->nAutoLoginFlag(), 0);
    EXPECT_TRUE(u->chUserName().isNil());
    auto g = base::make<GroupInfo>();
    EXPECT_EQ(g->nDevicePort(), 0);
    EXPECT_TRUE(g->chChannelName().isNil());
    auto b = base::make<BookMarkInfo>();
    EXPECT_EQ(b->nBookmarkID(), 0);
    // A new bookmark has no list at all, which is not the same as an empty one, so readers check
    // for null before counting.
    EXPECT_EQ(b->deviceChannelInfoArray(), nullptr);
    auto w = base::make<BookMark_DeviceChannelInfo>();
    EXPECT_EQ(w->nDeviceID(), 0);
}

TEST(Model, NewLocalSettingsHaveStep5AndTheDefaultDDNSHost) {
    auto l = base::make<LocalConfigInfo>();
    EXPECT_EQ(l->ptzStepVal(), 5);
    EXPECT_EQ(l->nUserID(), 0);
    EXPECT_TRUE(l->capturePath().isNil());
    EXPECT_TRUE(l->recordPath().isNil());
    EXPECT_EQ(l->dnsAdress().utf8(), "ddns.example.net");
    // Set before the next object is made, because the host is picked up during construction. It is
    // cleared at the end so that later tests see the default again.
    base::SettingsTesting::setOverride("ddns_host", "ddns.other.example.net");
    EXPECT_EQ(base::make<LocalConfigInfo>()->dnsAdress().utf8(), "ddns.other.example.net");
    base::SettingsTesting::clearOverrides();
}

TEST(Model, TextsFromRecordsDecodeAsUtf8OrGiveNoText) {
    struct Record {
        char chDeviceName[40];
    } r{};
    std::strcpy(r.chDeviceName, "大门");
    auto d = base::make<DeviceInfo>();
    d->setChDeviceName(recordText(r.chDeviceName));
    EXPECT_EQ(d->chDeviceName().utf8(), "大门");
    // 32 bytes cut at the limit inside a three-byte character.
    std::memset(r.chDeviceName, 0, sizeof r.chDeviceName);
    std::string name;
    for (int i = 0; i < 11; ++i) name += "门";  // 33 bytes
    // 32 bytes are ten whole characters (30 bytes) and two bytes of the eleventh. The zeros after
    // them end the text there, and the broken tail makes the whole text nil instead of shortening
    // it.
    std::memcpy(r.chDeviceName, name.data(), 32);
    d->setChDeviceName(recordText(r.chDeviceName));
    EXPECT_TRUE(d->chDeviceName().isNil());
    // A field filled to its width has no terminator inside; it still decodes.
    std::memset(r.chDeviceName, 'a', sizeof r.chDeviceName);
    // With 40 letters and no zero byte, the length can only come from the array's width.
    EXPECT_EQ(recordText(r.chDeviceName).length(), 40u);
}

TEST(Model, TextsAndListsAreSharedReferences) {
    String name("Gate");
    auto a = base::make<DeviceInfo>();
    auto g = base::make<GroupInfo>();
    a->setChDeviceName(name);
    g->setChDeviceName(a->chDeviceName());
    EXPECT_TRUE(
        g->chDeviceName().sameObject(name));  // the setter keeps the text, it copies nothing
    auto channels = base::makeArray<ChannelInfo>();
    for (int i = 0; i < 4; ++i) {
        auto c = base::make<ChannelInfo>();
        c->setNChannelNo(i);
        channels->add(c);
    }
    a->setChannelInfoArray(channels);
    EXPECT_EQ(a->channelInfoArray(), channels);
    // Changed through the local reference after the setter ran; the device sees it only if it
    // holds the same array and the same elements.
    channels->objectAt(2)->setBForbid(true);
    EXPECT_TRUE(a->channelInfoArray()->objectAt(2)->bForbid());
    EXPECT_EQ(a->channelInfoArray()->count(), 4u);
    // Dropping the old text on a new one leaves the caller's reference alone.
    a->setChDeviceName("Door");
    EXPECT_EQ(name.utf8(), "Gate");
}

TEST(Model, ConnectionStateIsSetFromWorkersWhileTheMainThreadReads) {
    auto d = base::make<DeviceInfo>();
    // Set before the worker starts, so the main thread's first read already finds the prefix.
    d->setChDeviceAddr("10.0.0.1");
    // The lambda copies the reference, so the thread holds its own share of the device.
    std::thread worker([d] {
        for (int i = 0; i < 1000; ++i) {
            d->setLUserID(i);
            d->setBLogined(i % 2 == 0);
            // The last part runs from 0 to 249, as 999 % 250 = 249. Every value written keeps the
            // prefix, so a read without it means a torn or released text.
            d->setChDeviceAddr(String::format("10.0.0.%d", i % 250));
        }
    });
    for (int i = 0; i < 1000; ++i) {
        (void)d->bLogined();
        // EXPECT rather than ASSERT: returning before the join would destroy a running
        // std::thread, which terminates the process.
        EXPECT_TRUE(d->chDeviceAddr().hasPrefix("10.0.0."));
    }
    // The join orders the worker's last write, 999, before the read below.
    worker.join();
    EXPECT_EQ(d->lUserID(), 999);
}
