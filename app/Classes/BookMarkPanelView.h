// The live view's bookmark panel: a name field and a Save button, shown in
// bookmark mode. The screen titles the button, sets the placeholder,
// filters the keystrokes and saves on the button's press.
#pragma once

#include "AppTypes.h"
#include <orvo/ui/Controls.h>
#include <orvo/ui/View.h>

namespace orvo::app {

class BookMarkPanelView : public ui::View {
    ORVO_OBJECT(BookMarkPanelView, ui::View)
public:
    using ui::View::View;
    // The name field's Return.
    void textFieldEditingDidEndOnExit(const Id& sender);
    // The press is the screen's (onClickBookMarkSaveBtn:); nothing here.
    void onClickSaveBtn(const Id&) {}
    void drawRect(ui::Rect rect) override;

    // Outlets of the interface file.
    Ref<ui::Button> m_saveBtn;
    Ref<ui::TextField> m_bookMarkText;
};

}  // namespace orvo::app
