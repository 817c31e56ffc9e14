// The live view: four live windows showing device channels, favourites and
// bookmarks of the shared lists.
#pragma once

#include "AppTypes.h"
#include "BookMarkInfo.h"
#include "DeviceInfo.h"
#include "GroupInfo.h"
#include "RealPlayView.h"
#include "orvo/ui/ViewController.h"

namespace orvo::app {

class ZanUIDec;

class RealPlayViewController : public ui::ViewController {
    ORVO_OBJECT(RealPlayViewController, ui::ViewController)
public:
    // From the interface file "RealPlay" (phone) or "RealPlay-iPad" (tablet).
    explicit RealPlayViewController(const String& nibName) : ui::ViewController(nibName) {}

    // The application delegate's lists and geometry table themselves.
    base::ArrayRef<model::DeviceInfo> m_deviceArray() const { return m_deviceArray_; }
    void setM_deviceArray(const base::ArrayRef<model::DeviceInfo>& a) { m_deviceArray_ = a; }
    base::ArrayRef<model::GroupInfo> m_groupArray() const { return m_groupArray_; }
    void setM_groupArray(const base::ArrayRef<model::GroupInfo>& a) { m_groupArray_ = a; }
    base::ArrayRef<model::BookMarkInfo> m_bookMarkArray() const { return m_bookMarkArray_; }
    void setM_bookMarkArray(const base::ArrayRef<model::BookMarkInfo>& a) { m_bookMarkArray_ = a; }
    Ref<ZanUIDec> m_zanUIDec() const { return m_zanUIDec_; }
    void setM_zanUIDec(const Ref<ZanUIDec>& z) { m_zanUIDec_ = z; }

    // The four live windows (also by key "realplayView0" to "realplayView3");
    // they come from the interface file, so they exist once the view loaded.
    Ref<RealPlayView> realplayView0() const { return realplayView0_; }
    Ref<RealPlayView> realplayView1() const { return realplayView1_; }
    Ref<RealPlayView> realplayView2() const { return realplayView2_; }
    Ref<RealPlayView> realplayView3() const { return realplayView3_; }
    // Window 0 to 3; null for any other index.
    Ref<RealPlayView> realplayView(int index) const;

    void viewWillAppear(bool animated) override;
    // Leaving for a main menu ends two-way audio in every window.
    void viewWillDisappear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(ui::Orientation) override { return true; }

private:
    base::ArrayRef<model::DeviceInfo> m_deviceArray_;
    base::ArrayRef<model::GroupInfo> m_groupArray_;
    base::ArrayRef<model::BookMarkInfo> m_bookMarkArray_;
    Ref<ZanUIDec> m_zanUIDec_;
    Ref<RealPlayView> realplayView0_, realplayView1_, realplayView2_, realplayView3_;
};

}  // namespace orvo::app
