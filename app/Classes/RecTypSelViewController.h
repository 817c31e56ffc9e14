// The record type picker of the search form: nine types in one column.
#pragma once

#include <vector>

#include "AppTypes.h"
#include <orvo/ui/Controls.h>
#include <orvo/ui/ViewController.h>

namespace orvo::app {

class PlaybackViewController;

class RecTypSelViewController : public ui::ViewController,
                                public ui::PickerViewDataSource,
                                public ui::PickerViewDelegate {
    ORVO_OBJECT(RecTypSelViewController, ui::ViewController)
public:
    // From "RecordType" (phone) or "RecordType-iPad" (tablet).
    explicit RecTypSelViewController(const String& nibName) : ui::ViewController(nibName) {}

    // The device's file type code of a picker row (255 for all, else 0 to 7).
    static int recordTypeCode(int row);

    void viewDidLoad() override;
    void save(const Id& sender);

    int numberOfComponentsInPickerView(ui::PickerView&) override { return 1; }
    int pickerViewNumberOfRowsInComponent(ui::PickerView&, int) override;
    String pickerViewTitleForRow(ui::PickerView&, int row, int component) override;
    void pickerViewDidSelectRow(ui::PickerView&, int row, int component) override;

    Ref<ui::PickerView> m_recTypSelPicker;
    Ref<ui::Label> m_curTypeText;
    std::vector<String> m_recTypData;
    Ref<PlaybackViewController> m_playBackView;
};

}  // namespace orvo::app
