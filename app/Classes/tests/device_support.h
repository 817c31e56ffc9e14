// Shared pieces of the device management suites: a launched app (an account
// with auto-login, devices seeded in the store before the launch) whose main
// menu opens the device screens, fields by their row tag, the one alert on
// screen, and a read-only view of the store file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "DeviceInfo.h"
#include "DeviceInfoConfigViewController.h"
#include "MainMenuController.h"
#include "OrvoAppDelegate.h"
#include "screen_support.h"
#include <testsupport/AppShell.h>

namespace devicetest {

using namespace shelltest;
using screentest::StoreReader;
namespace model = orvo::model;

using namespace screentest::formtags;

class DeviceScreenTest : public ::testing::Test {
protected:
    // Seeds run with the store open, before the launch.
    void start(const std::function<void(App&)>& seed = {}, ui::Idiom idiom = ui::Idiom::Phone) {
        app_.emplace(idiom);
        app_->open();
        app_->addAccount("admin", "secret1", 1, true);
        if (seed) seed(*app_);
        app_->close();
        delegate_ = app_->launch();
        ASSERT_NE(delegate_, nullptr);
        char path[DB_PATH_BUFFER_SIZE] = {};
        ASSERT_EQ(GetDataBaseFilePath(path), 1);
        dbPath_ = path;
    }
    void TearDown() override { app_.reset(); }
    orvo::testing::Driver& driver() { return app_->driver; }
    StoreReader store() const { return StoreReader(dbPath_); }
    const std::string& dbPath() const { return dbPath_; }

    // Chooses a row of the phone menu (2 devices, 3 favourites, 4 channel
    // configuration) and answers the screen it opened.
    template <class T>
    Ref<T> openEntry(int row) {
        auto menu = std::dynamic_pointer_cast<app::MainMenuController>(driver().topController());
        EXPECT_NE(menu, nullptr);
        if (!menu) return nullptr;
        driver().selectRow(menu->tableView(), {0, row});
        auto shown = std::dynamic_pointer_cast<T>(driver().topController());
        EXPECT_NE(shown, nullptr);
        return shown;
    }
    Ref<ui::TextField> field(int tag) {
        auto f = std::dynamic_pointer_cast<ui::TextField>(driver().viewWithTag(tag));
        EXPECT_NE(f, nullptr) << "no field with tag " << tag;
        return f;
    }
    // Puts the text in the field the way a user would: typed into an empty
    // field, else pasted over the whole text (no keystroke filter then).
    void setField(int tag, const std::string& text) {
        screentest::setFieldText(driver(), tag, text);
    }
    std::string takeAlert() { return screentest::takeWarning(driver()); }
    // The text the row shows: the field's, or the register-mode label's.
    std::string shown(int tag) {
        auto v = driver().viewWithTag(tag);
        if (auto f = std::dynamic_pointer_cast<ui::TextField>(v)) return f->text().utf8();
        if (auto l = std::dynamic_pointer_cast<ui::Label>(v)) return l->text().utf8();
        return "<none>";
    }
    std::vector<std::string> keyLabels(const Ref<ui::TableView>& table) {
        std::vector<std::string> out;
        for (int row = 0; row < 7; ++row) {
            auto key = std::dynamic_pointer_cast<ui::Label>(
                driver().cell(table, {0, row})->viewWithTag(1000));
            out.push_back(key ? key->text().utf8() : "<none>");
        }
        return out;
    }
    // Through the picker to a register mode (0 IP, 1 Domain, 2 DDNS).
    void chooseMode(const Ref<ui::TableViewController>& form, int row) {
        driver().selectRow(form->tableView(), {0, 1});
        auto picker = std::dynamic_pointer_cast<app::DeviceInfoConfigViewController>(
            driver().topController());
        ASSERT_NE(picker, nullptr);
        EXPECT_EQ(driver().navigation()->backButtonTitle().utf8(), "Back");
        driver().selectRow(picker->tableView(), {0, row});
        EXPECT_EQ(driver().topController(), form);
    }
    std::string keyLabel(const Ref<ui::TableView>& table, int row) {
        return keyLabels(table)[static_cast<std::size_t>(row)];
    }
    Ref<model::DeviceInfo> device(std::size_t i) { return delegate_->m_deviceArray()->objectAt(i); }

    std::optional<App> app_;
    Ref<app::OrvoAppDelegate> delegate_;
    std::string dbPath_;
};

}  // namespace devicetest
