// The alarm management screen: arms and lists alarms of the devices.
#pragma once

#include "AppTypes.h"
#include "DeviceInfo.h"
#include "orvo/ui/ViewController.h"

namespace orvo::app {

class AlarmMgtController : public ui::ViewController {
    ORVO_OBJECT(AlarmMgtController, ui::ViewController)
public:
    // An empty alarm list; the alarm button shows selected.
    AlarmMgtController();

    base::ArrayRef<model::DeviceInfo> deviceArray() const { return m_deviceArray; }
    void setDeviceArray(const base::ArrayRef<model::DeviceInfo>& a) { m_deviceArray = a; }
    bool isAlarmButtonSelected() const { return m_bAlarmButtonSelected; }
    std::size_t alarmCount() const { return m_alarmList->count(); }

    void viewDidLoad() override;

private:
    base::ArrayRef<model::DeviceInfo> m_deviceArray;
    base::ArrayRef<base::Object> m_alarmList = base::makeArray<base::Object>();
    bool m_bAlarmButtonSelected = false;
};

}  // namespace orvo::app
