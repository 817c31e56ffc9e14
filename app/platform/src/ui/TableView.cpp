/*
 * Shows the rows of a data source as cells in a scroll view, with cells held just for rows that
 * meet the viewport. reloadData caches the row counts, and tile walks them on each layout,
 * retiring cells to a reuse queue and asking the data source for new ones. Row updates are queued
 * between beginUpdates and endUpdates and checked against the data source's new counts. A swipe
 * puts a delete control on one cell, and its tap is handed to the data source. The controller
 * makes a table in loadView and serves as its data source and delegate.
 */
#include <orvo/ui/TableView.h>

#include <algorithm>
#include <cmath>

#include <orvo/base/Settings.h>
#include <orvo/ui/Application.h>

namespace orvo::ui {

ORVO_DEFINE_CLASS(TableViewCell, View, [](base::ClassInfo& c) { c.factory<TableViewCell>(); })
ORVO_DEFINE_CLASS(TableView, ScrollView, [](base::ClassInfo& c) {
    c.factory<TableView>();
    c.action("deleteControlTapped:", &TableView::deleteControlTapped);
    c.outlet(
        "dataSource",
        [](base::Object& self, const Id& v) {
            static_cast<TableView&>(self).setDataSource(v);
            // False tells that the object is of the wrong type; by then the setter's cast has
            // already replaced the former data source with null. A null v is a valid way to clear
            // the outlet.
            return !v || std::dynamic_pointer_cast<TableViewDataSource>(v) != nullptr;
        },
        [](const base::Object& self) -> Id {
            return std::dynamic_pointer_cast<base::Object>(
                static_cast<const TableView&>(self).dataSource());
        });
    c.outlet(
        "delegate",
        [](base::Object& self, const Id& v) {
            static_cast<TableView&>(self).setDelegate(v);
            return !v || std::dynamic_pointer_cast<TableViewDelegate>(v) != nullptr;
        },
        [](const base::Object& self) -> Id {
            return std::dynamic_pointer_cast<base::Object>(
                static_cast<const TableView&>(self).delegate());
        });
})
ORVO_DEFINE_CLASS(TableViewController, ViewController,
                  [](base::ClassInfo& c) { c.factory<TableViewController>(); })

float TableViewDelegate::tableViewHeightForRowAtIndexPath(TableView& table, IndexPath) {
    return table.rowHeight();
}

// ---- cell ----

TableViewCell::TableViewCell(CellStyle style, const String& reuseIdentifier)
    : style_(style), reuseIdentifier_(reuseIdentifier) {
    content_ = base::make<View>();
    image_ = base::make<ImageView>();
    text_ = base::make<Label>();
    addSubview(content_);
    content_->addSubview(image_);
    content_->addSubview(text_);
    // detail_ stays null for the default style, and layoutSubviews goes by that pointer, not by
    // the style.
    if (style != CellStyle::Default) {
        detail_ = base::make<Label>();
        content_->addSubview(detail_);
    }
}

void TableViewCell::setBackgroundView(Ref<View> v) {
    if (background_) background_->removeFromSuperview();
    background_ = std::move(v);
    // Index 0 keeps the background behind content_; its frame is set by layoutSubviews.
    if (background_) insertSubview(background_, 0);
}

void TableViewCell::setAccessoryView(Ref<View> v) {
    if (accessoryView_) accessoryView_->removeFromSuperview();
    accessoryView_ = std::move(v);
    if (accessoryView_) addSubview(accessoryView_);
}

void TableViewCell::setSelected(bool on, bool) {
    selected_ = on;
}

void TableViewCell::setDeleteControl(Ref<View> control) {
    if (deleteControl_) deleteControl_->removeFromSuperview();
    deleteControl_ = std::move(control);
    if (deleteControl_) addSubview(deleteControl_);
    // Adding a subview marks only that subview for layout, so the cell has to mark itself to get
    // the control placed.
    setNeedsLayout();
}

void TableViewCell::layoutSubviews() {
    Rect b = bounds();
    // An accessory view takes its own width plus a margin of 10: in a row 320 wide, a view of 20
    // leaves 290 for the content.
    float accessoryWidth = accessoryView_ ? accessoryView_->frame().width() + 10
                                          : (accessory_ == CellAccessory::None ? 0 : 30);
    content_->setFrame({0, 0, b.width() - accessoryWidth, b.height()});
    if (background_) background_->setFrame(b);
    // An accessory view keeps its size at the row's right end, centred.
    if (accessoryView_) {
        const Size s = accessoryView_->frame().size;
        accessoryView_->setFrame(
            {b.width() - 10 - s.width, (b.height() - s.height) / 2, s.width, s.height});
    }
    // With indentation 2, x starts at 30; in a row 44 high an image then fills 30 to 74 and the
    // text begins at 84.
    float x = 10 + 10.0f * static_cast<float>(indentation_);
    if (image_->image()) {
        image_->setFrame({x, 0, b.height(), b.height()});
        x += b.height() + 10;
    }
    float w = std::max(0.0f, content_->frame().width() - x - 10);
    if (detail_) {
        // The detail takes one line of its font at the bottom; the title
        // the rest, room for the lines it may have.
        const float line = std::ceil(detail_->font().size * 1.2f);
        // In a row 44 high with a detail font of 14, line is 17 and the title gets 23, which
        // leaves the detail 17 at y 25. In a row 30 high the half wins: the title gets 15 and the
        // detail 11.
        const float title = std::max(b.height() / 2, b.height() - line - 4);
        text_->setFrame({x, 2, w, title});
        detail_->setFrame({x, 2 + title, w, std::max(0.0f, b.height() - title - 4)});
    } else {
        text_->setFrame({x, 0, w, b.height()});
    }
    // The delete control at the right end, over the accessory.
    if (deleteControl_) {
        // A row 44 high gets a control of 30; one 24 high gets 16, with 4 free above and below.
        const float h = std::min(30.0f, std::max(0.0f, b.height() - 8));
        deleteControl_->setFrame({b.width() - 8 - 64, (b.height() - h) / 2, 64, h});
    }
}

// ---- table ----

void TableView::setDataSource(const Id& s) {
    dataSource_ = std::dynamic_pointer_cast<TableViewDataSource>(s);
}
void TableView::setDelegate(const Id& d) {
    delegate_ = std::dynamic_pointer_cast<TableViewDelegate>(d);
}

// Layout works from these cached counts, so a change in the data source has no effect on the rows
// until this runs again. Negative counts become 0, and without a data source the table has no
// sections.
void TableView::loadCounts() {
    counts_.clear();
    auto ds = dataSource();
    if (!ds) return;
    int sections = std::max(0, ds->numberOfSectionsInTableView(*this));
    for (int s = 0; s < sections; ++s)
        counts_.push_back(std::max(0, ds->tableViewNumberOfRowsInSection(*this, s)));
}

int TableView::numberOfSections() const {
    return static_cast<int>(counts_.size());
}

int TableView::numberOfRowsInSection(int section) const {
    return section >= 0 && section < numberOfSections() ? counts_[static_cast<std::size_t>(section)]
                                                        : 0;
}

// Adds up heights from the top, with the same gap and height rules as tile; the two must stay
// alike or scrolling would aim beside the row. In a grouped table with one row of 44 per section,
// the second section's row lies at 10 + 44 + 10 + 10 = 74. A path outside the counts gives an
// empty rectangle.
Rect TableView::rectForRowAtIndexPath(IndexPath path) const {
    auto d = delegate();
    float gap = style_ == TableViewStyle::Grouped ? 10.0f : 0.0f;
    float y = 0;
    for (int s = 0; s < numberOfSections(); ++s) {
        y += gap;
        for (int r = 0; r < counts_[static_cast<std::size_t>(s)]; ++r) {
            float h = d ? d->tableViewHeightForRowAtIndexPath(const_cast<TableView&>(*this), {s, r})
                        : rowHeight_;
            if (s == path.section && r == path.row) return {0, y, frame().width(), h};
            y += h;
        }
        y += gap;
    }
    return {};
}

void TableView::rebuild() {
    // This has to come before visible_ is cleared, because the swiped cell is looked up there;
    // otherwise the control would go into the reuse queue with its cell.
    dropDeleteControl();
    for (auto& [path, cell] : visible_) {
        cell->removeFromSuperview();
        if (!cell->reuseIdentifier().isEmpty())
            reuse_.emplace(cell->reuseIdentifier().utf16(), cell);
    }
    // With no cell left in visible_, tile asks the data source for each shown row again, so
    // changed content appears.
    visible_.clear();
    tile();
}

// The rows that meet the visible part of the content keep their cells or
// get new ones from the data source; the cells of rows that left it go to
// the reuse queue.
void TableView::tile() {
    auto ds = dataSource();
    auto d = delegate();
    const float gap = style_ == TableViewStyle::Grouped ? 10.0f : 0.0f;
    // Row rectangles are in content coordinates, so the viewport has to carry the scroll offset in
    // its origin.
    const Rect viewport = bounds();
    std::vector<std::pair<IndexPath, Rect>> shown;
    float y = 0;
    for (int s = 0; s < numberOfSections(); ++s) {
        y += gap;
        for (int r = 0; r < counts_[static_cast<std::size_t>(s)]; ++r) {
            IndexPath p{s, r};
            // The delegate is asked for the height of each row in the table on each pass, shown or
            // not, so its answer should be cheap.
            float h = d ? d->tableViewHeightForRowAtIndexPath(*this, p) : rowHeight_;
            Rect rowRect{0, y, frame().width(), h};
            y += h;
            // Without a data source shown stays empty, which is why the last loop can use ds
            // without a check.
            if (ds && rowRect.intersects(viewport)) shown.emplace_back(p, rowRect);
        }
        y += gap;
    }
    // Rows that left are retired before new cells are requested, so the data source can dequeue
    // them in this same pass.
    for (auto it = visible_.begin(); it != visible_.end();) {
        const bool stays = std::any_of(shown.begin(), shown.end(),
                                       [&](const auto& row) { return row.first == it->first; });
        if (stays) {
            ++it;
            continue;
        }
        // The control must come off while the cell is still in visible_, or it would turn up on
        // another row with the recycled cell.
        if (swiped_ == it->first) dropDeleteControl();
        it->second->removeFromSuperview();
        if (!it->second->reuseIdentifier().isEmpty())
            reuse_.emplace(it->second->reuseIdentifier().utf16(), it->second);
        it = visible_.erase(it);
    }
    for (const auto& [p, rowRect] : shown) {
        if (auto it = visible_.find(p); it != visible_.end()) {
            it->second->setFrame(rowRect);
            continue;
        }
        auto cell = ds->tableViewCellForRowAtIndexPath(*this, p);
        if (!cell) throw std::logic_error("table data source gave no cell for a row");
        cell->setFrame(rowRect);
        if (d) cell->setIndentationLevel(d->tableViewIndentationLevelForRowAtIndexPath(*this, p));
        // Set for both values, since a recycled cell may still carry the selection of its former
        // row.
        cell->setSelected(selected_ == p);
        addSubview(cell);
        visible_[p] = cell;
    }
    // y now covers all rows and gaps, not only the shown ones, so the whole table can be scrolled.
    setContentSize({frame().width(), y});
}

void TableView::reloadData() {
    // Set before the data source is called: if its code scrolls to a row or triggers layout, that
    // must not start another reload.
    loaded_ = true;
    loadCounts();
    // The old path may name a different row now. Clearing it before rebuild lets the new cells
    // start unselected.
    selected_.reset();
    rebuild();
}

// Hands out a retired cell with this identifier, or null, in which case the data source has to
// make one. The cell leaves the queue first, so it cannot be given to two rows.
Ref<TableViewCell> TableView::dequeueReusableCellWithIdentifier(const String& identifier) {
    auto it = reuse_.find(identifier.utf16());
    if (it == reuse_.end()) return nullptr;
    auto cell = it->second;
    reuse_.erase(it);
    cell->prepareForReuse();
    return cell;
}

Ref<TableViewCell> TableView::cellForRowAtIndexPath(IndexPath path) const {
    auto it = visible_.find(path);
    return it == visible_.end() ? nullptr : it->second;
}

std::vector<IndexPath> TableView::indexPathsForVisibleRows() const {
    std::vector<IndexPath> out;
    for (const auto& [p, c] : visible_) out.push_back(p);
    return out;
}

void TableView::scrollToRowAtIndexPath(IndexPath path, bool animated) {
    // Before the first load the counts are empty and the row would have no rectangle.
    if (!loaded_) reloadData();
    scrollRectToVisible(rectForRowAtIndexPath(path), animated);
    // Makes the cells for the current offset at once, so a caller can ask for them without waiting
    // for layout.
    tile();
}

void TableView::selectRowAtIndexPath(std::optional<IndexPath> path, bool) {
    // Only rows with a cell are touched here; a row out of view takes its state from selected_
    // when tile makes its cell. An empty path just clears the selection.
    if (selected_)
        if (auto c = cellForRowAtIndexPath(*selected_)) c->setSelected(false);
    selected_ = path;
    if (path)
        if (auto c = cellForRowAtIndexPath(*path)) c->setSelected(true);
}

void TableView::deselectRowAtIndexPath(IndexPath path, bool) {
    if (selected_ != path) return;
    if (auto c = cellForRowAtIndexPath(path)) c->setSelected(false);
    selected_.reset();
}

void TableView::beginUpdates() {
    ++updateDepth_;
}

// Applies the queued changes at the outermost call; inner calls only lower the depth, and a call
// without a matching beginUpdates does nothing. The data source must hold its new rows by then.
void TableView::endUpdates() {
    if (updateDepth_ == 0) return;
    if (--updateDepth_ > 0) return;
    // A table that was never loaded has no old counts to check against, so a plain load takes the
    // place of the update.
    if (!loaded_) {
        pending_.clear();
        reloadData();
        return;
    }
    std::vector<int> before = counts_;
    loadCounts();
    if (before.size() != counts_.size()) {
        pending_.clear();
        counts_ = before;
        throw std::logic_error("table update changed the number of sections");
    }
    // Counts {3, 2} with two inserts in section 0 and one delete in section 1 must come out as {5,
    // 1}. Only the numbers are compared, not which rows moved.
    std::vector<int> expected = before;
    for (const auto& c : pending_) {
        if (c.path.section < 0 || static_cast<std::size_t>(c.path.section) >= expected.size()) {
            pending_.clear();
            counts_ = before;
            throw std::logic_error("table update names a section the table lacks");
        }
        expected[static_cast<std::size_t>(c.path.section)] += c.inserted ? 1 : -1;
    }
    if (expected != counts_) {
        pending_.clear();
        // The cells have not been touched yet, so with the old counts back the table stays as it
        // was before the update.
        counts_ = before;
        throw std::logic_error("table update does not match the data source's row counts");
    }
    changes_.insert(changes_.end(), pending_.begin(), pending_.end());
    pending_.clear();
    selected_.reset();
    rebuild();
}

void TableView::insertRowsAtIndexPaths(const std::vector<IndexPath>& paths,
                                       RowAnimation animation) {
    // The own begin and end pair applies a lone call at once; inside an outer pair the changes
    // only wait in pending_. deleteRowsAtIndexPaths works the same way.
    beginUpdates();
    for (const auto& p : paths) pending_.push_back({true, p, animation});
    endUpdates();
}

void TableView::deleteRowsAtIndexPaths(const std::vector<IndexPath>& paths,
                                       RowAnimation animation) {
    beginUpdates();
    for (const auto& p : paths) pending_.push_back({false, p, animation});
    endUpdates();
}

// Runs after every scroll (the offset moved) and resize.
void TableView::layoutSubviews() {
    if (!loaded_)
        reloadData();
    else
        tile();
}

void TableView::setFrame(Rect frame) {
    bool resized = frame.size != this->frame().size;
    ScrollView::setFrame(frame);
    // Row rectangles take their width from the frame, so a mere move needs no rebuild. Before the
    // first load, layoutSubviews will do the work.
    if (loaded_ && resized) rebuild();
}

std::optional<IndexPath> TableView::indexPathForCell(const TableViewCell* cell) const {
    for (const auto& [path, c] : visible_)
        if (c.get() == cell) return path;
    return std::nullopt;
}

bool TableView::userSelectRow(IndexPath path) {
    // The delegate's code may release the table; this reference keeps it alive until the method
    // returns.
    auto keep = self();
    auto d = delegate();
    // The delegate can turn the selection to another row or refuse it with an empty path; the
    // later notice names the row really selected, not the one tapped.
    std::optional<IndexPath> target = d ? d->tableViewWillSelectRowAtIndexPath(*this, path) : path;
    if (!target) return false;
    selectRowAtIndexPath(target, false);
    if (d) d->tableViewDidSelectRowAtIndexPath(*this, *target);
    return true;
}

void TableView::userTapAccessory(IndexPath path) {
    auto keep = self();
    if (auto d = delegate()) d->tableViewAccessoryButtonTappedForRowWithIndexPath(*this, path);
}

// A row can be deleted if the data source implements TableViewEditing and lets the row be edited,
// and the delegate, if there is one, answers with the Delete style. A missing data source fails at
// the cast.
bool TableView::offersDeletion(IndexPath path) {
    auto ds = dataSource();
    if (!dynamic_cast<TableViewEditing*>(ds.get()) ||
        !ds->tableViewCanEditRowAtIndexPath(*this, path))
        return false;
    auto d = delegate();
    return !d || d->tableViewEditingStyleForRowAtIndexPath(*this, path) == CellEditingStyle::Delete;
}

void TableView::commitDelete(IndexPath path) {
    auto ds = dataSource();
    auto* editing = dynamic_cast<TableViewEditing*>(ds.get());
    if (!editing) return;
    editing->tableViewCommitEditingStyle(*this, CellEditingStyle::Delete, path);
    // The delegate is fetched only now because the data source's code has run in between. path is
    // the place the row had before the commit.
    if (auto d = delegate()) d->tableViewDidEndEditingRowAtIndexPath(*this, path);
}

bool TableView::userSwipeRow(IndexPath path) {
    auto keep = self();
    if (swiped_ == path) return true;
    // One row at a time carries the control; the former one is closed with its end notice before
    // the new one begins.
    if (swiped_) hideDeleteControl();
    auto cell = cellForRowAtIndexPath(path);
    if (!cell || !offersDeletion(path)) return false;
    auto d = delegate();
    if (d) d->tableViewWillBeginEditingRowAtIndexPath(*this, path);
    // The delegate may have changed the rows.
    cell = cellForRowAtIndexPath(path);
    if (!cell) return false;
    deleteControl_ = Button::withType(Button::Type::Custom);
    deleteControl_->setTitle(base::localized("Delete"), ControlState::Normal);
    deleteControl_->setTitleColor(Color::whiteColor(), ControlState::Normal);
    deleteControl_->setBackgroundColor(Color::rgba(0.84f, 0.13f, 0.11f, 1));
    deleteControl_->addTarget(self(), "deleteControlTapped:", ControlEvent::TouchUpInside);
    cell->setDeleteControl(deleteControl_);
    // Places the control now, rather than at the next layout pass.
    cell->layoutIfNeeded();
    swiped_ = path;
    return true;
}

// Removes the control and forgets the row without telling the delegate; hideDeleteControl adds
// that notice.
void TableView::dropDeleteControl() {
    if (!swiped_) return;
    if (auto cell = cellForRowAtIndexPath(*swiped_)) cell->setDeleteControl(nullptr);
    swiped_.reset();
    deleteControl_.reset();
}

void TableView::hideDeleteControl() {
    auto keep = self();
    // Copied, since dropDeleteControl resets swiped_.
    const auto path = swiped_;
    dropDeleteControl();
    if (path)
        if (auto d = delegate()) d->tableViewDidEndEditingRowAtIndexPath(*this, *path);
}

void TableView::deleteControlTapped(const Id&) {
    auto keep = self();
    const auto path = swiped_;
    if (!path) return;
    // Not hideDeleteControl: commitDelete sends the end notice itself, and the delegate would get
    // it twice. Dropping first also clears the swipe state before the data source changes rows.
    dropDeleteControl();
    commitDelete(*path);
}

// ---- table view controller ----

Ref<TableView> TableViewController::tableView() {
    return std::dynamic_pointer_cast<TableView>(view());
}

void TableViewController::loadView() {
    // With a nib name the view comes from the base class, and the data source and delegate are not
    // set here.
    if (!nibName().isNil() && !nibName().isEmpty()) {
        ViewController::loadView();
        return;
    }
    auto table = base::make<TableView>(Application::shared().applicationFrame(), style_);
    table->setDataSource(self());
    table->setDelegate(self());
    setView(table);
}

void TableViewController::viewWillAppear(bool) {
    auto table = tableView();
    if (!table) return;
    if (!table->hasLoadedData()) table->reloadData();
    // Takes away the selection each time the view is about to appear, so a row chosen earlier is
    // not still marked on return.
    if (auto sel = table->indexPathForSelectedRow()) table->deselectRowAtIndexPath(*sel, false);
}

}  // namespace orvo::ui
