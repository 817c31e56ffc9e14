// Table views (plain and grouped), cells with reuse by identifier, their
// data source and delegate protocols, and the table view controller.
#pragma once

#include <map>
#include <optional>
#include <vector>

#include <orvo/ui/ViewController.h>

namespace orvo::ui {

enum class TableViewStyle { Plain, Grouped };
enum class CellStyle { Default, Subtitle, Value1, Value2 };
enum class CellAccessory { None, DisclosureIndicator, DetailDisclosureButton, Checkmark };
enum class CellSelectionStyle { None, Blue, Gray };
enum class CellEditingStyle { None, Delete, Insert };
enum class RowAnimation { Fade, Right, Left, Top, Bottom, None, Middle };
enum class SeparatorStyle { None, SingleLine };

class TableViewCell : public View {
    ORVO_OBJECT(TableViewCell, View)
public:
    TableViewCell() : TableViewCell(CellStyle::Default, String()) {}
    TableViewCell(CellStyle style, const String& reuseIdentifier);
    CellStyle cellStyle() const { return style_; }
    String reuseIdentifier() const { return reuseIdentifier_; }
    void setReuseIdentifier(const String& id) { reuseIdentifier_ = id; }
    const Ref<View>& contentView() const { return content_; }
    const Ref<Label>& textLabel() const { return text_; }
    // Null for the default style.
    const Ref<Label>& detailTextLabel() const { return detail_; }
    const Ref<ImageView>& imageView() const { return image_; }
    Ref<View> backgroundView() const { return background_; }
    void setBackgroundView(Ref<View> v);
    Ref<View> selectedBackgroundView() const { return selectedBackground_; }
    void setSelectedBackgroundView(Ref<View> v) { selectedBackground_ = std::move(v); }
    CellAccessory accessoryType() const { return accessory_; }
    void setAccessoryType(CellAccessory a) { accessory_ = a; }
    Ref<View> accessoryView() const { return accessoryView_; }
    void setAccessoryView(Ref<View> v);
    CellSelectionStyle selectionStyle() const { return selectionStyle_; }
    void setSelectionStyle(CellSelectionStyle s) { selectionStyle_ = s; }
    int indentationLevel() const { return indentation_; }
    void setIndentationLevel(int level) { indentation_ = level; }
    bool isSelected() const { return selected_; }
    void setSelected(bool on, bool animated = false);
    // Whether the row shows its delete control (a swipe across it put the
    // control at the row's right end, over its accessory).
    bool showingDeleteConfirmation() const { return deleteControl_ != nullptr; }
    virtual void prepareForReuse() {}
    void layoutSubviews() override;

private:
    friend class TableView;
    // The table puts its delete control on the row (null takes it away).
    void setDeleteControl(Ref<View> control);
    CellStyle style_;
    String reuseIdentifier_;
    Ref<View> content_;
    Ref<Label> text_, detail_;
    Ref<ImageView> image_;
    Ref<View> background_, selectedBackground_, accessoryView_, deleteControl_;
    CellAccessory accessory_ = CellAccessory::None;
    CellSelectionStyle selectionStyle_ = CellSelectionStyle::Blue;
    int indentation_ = 0;
    bool selected_ = false;
};

class TableView;

class TableViewDataSource {
public:
    virtual ~TableViewDataSource() = default;
    virtual int numberOfSectionsInTableView(TableView&) { return 1; }
    virtual int tableViewNumberOfRowsInSection(TableView&, int section) = 0;
    virtual Ref<TableViewCell> tableViewCellForRowAtIndexPath(TableView&, IndexPath path) = 0;
    virtual bool tableViewCanEditRowAtIndexPath(TableView&, IndexPath) { return true; }
};

// Taken on by a data source that commits edits: swipe-to-delete is offered
// only by tables whose data source is one.
class TableViewEditing {
public:
    virtual ~TableViewEditing() = default;
    virtual void tableViewCommitEditingStyle(TableView&, CellEditingStyle style,
                                             IndexPath path) = 0;
};

class TableViewDelegate {
public:
    virtual ~TableViewDelegate() = default;
    virtual float tableViewHeightForRowAtIndexPath(TableView& table, IndexPath path);
    virtual int tableViewIndentationLevelForRowAtIndexPath(TableView&, IndexPath) { return 0; }
    // The row to select instead, or none to refuse the selection.
    virtual std::optional<IndexPath> tableViewWillSelectRowAtIndexPath(TableView&, IndexPath path) {
        return path;
    }
    virtual void tableViewDidSelectRowAtIndexPath(TableView&, IndexPath) {}
    virtual void tableViewAccessoryButtonTappedForRowWithIndexPath(TableView&, IndexPath) {}
    virtual void tableViewWillBeginEditingRowAtIndexPath(TableView&, IndexPath) {}
    virtual void tableViewDidEndEditingRowAtIndexPath(TableView&, IndexPath) {}
    virtual CellEditingStyle tableViewEditingStyleForRowAtIndexPath(TableView&, IndexPath) {
        return CellEditingStyle::Delete;
    }
};

class TableView : public ScrollView {
    ORVO_OBJECT(TableView, ScrollView)
public:
    TableView() = default;
    TableView(Rect frame, TableViewStyle style) : ScrollView(frame), style_(style) {}
    TableViewStyle style() const { return style_; }
    // Only before the first load (interface files set it).
    void setStyle(TableViewStyle s) { style_ = s; }

    // Neither is kept alive.
    void setDataSource(const Id& source);
    void setDelegate(const Id& delegate);
    Ref<TableViewDataSource> dataSource() const { return dataSource_.lock(); }
    Ref<TableViewDelegate> delegate() const { return delegate_.lock(); }

    float rowHeight() const { return rowHeight_; }
    void setRowHeight(float h) { rowHeight_ = h; }
    SeparatorStyle separatorStyle() const { return separatorStyle_; }
    void setSeparatorStyle(SeparatorStyle s) { separatorStyle_ = s; }
    Ref<Color> separatorColor() const { return separatorColor_; }
    void setSeparatorColor(Ref<Color> c) { separatorColor_ = std::move(c); }

    // Asks the data source again and rebuilds the visible cells now.
    void reloadData();
    bool hasLoadedData() const { return loaded_; }
    int numberOfSections() const;
    int numberOfRowsInSection(int section) const;
    // A cell kept for reuse under the identifier, or null.
    Ref<TableViewCell> dequeueReusableCellWithIdentifier(const String& identifier);
    // The cell of a row on screen, or null.
    Ref<TableViewCell> cellForRowAtIndexPath(IndexPath path) const;
    // The row of a cell on screen.
    std::optional<IndexPath> indexPathForCell(const TableViewCell* cell) const;
    std::vector<IndexPath> indexPathsForVisibleRows() const;
    Rect rectForRowAtIndexPath(IndexPath path) const;
    void scrollToRowAtIndexPath(IndexPath path, bool animated);

    std::optional<IndexPath> indexPathForSelectedRow() const { return selected_; }
    void selectRowAtIndexPath(std::optional<IndexPath> path, bool animated);
    void deselectRowAtIndexPath(IndexPath path, bool animated);

    // Row changes; counts are checked against the data source at the end of
    // the outermost update (std::logic_error on a mismatch).
    void beginUpdates();
    void endUpdates();
    void insertRowsAtIndexPaths(const std::vector<IndexPath>& paths, RowAnimation animation);
    void deleteRowsAtIndexPaths(const std::vector<IndexPath>& paths, RowAnimation animation);
    struct RowChange {
        bool inserted;
        IndexPath path;
        RowAnimation animation;
    };
    // Every row change since the last clear, in order.
    const std::vector<RowChange>& rowChanges() const { return changes_; }
    void clearRowChanges() { changes_.clear(); }

    void layoutSubviews() override;
    void setFrame(Rect frame) override;

    // A finger on a row, or on its accessory button.
    bool userSelectRow(IndexPath path);
    void userTapAccessory(IndexPath path);

    // A finger swiped across the row: where the table offers deletion for
    // it, the row shows its delete control (another row's goes away) and the
    // delegate hears that editing begins; false, and nothing shown, where it
    // offers none.
    bool userSwipeRow(IndexPath path);
    // The row showing the delete control, and the control: a button whose
    // tap deletes the row (the data source commits the deletion).
    std::optional<IndexPath> rowShowingDelete() const { return swiped_; }
    const Ref<Button>& deleteControl() const { return deleteControl_; }
    // A touch elsewhere in the table: the control goes, the row stays, and
    // the delegate hears that editing ended.
    void hideDeleteControl();
    // The delete control's action.
    void deleteControlTapped(const Id& sender);

private:
    void rebuild();
    void tile();
    bool offersDeletion(IndexPath path);
    void commitDelete(IndexPath path);
    // Takes the control off its row without telling the delegate (the
    // rows are rebuilt, or the row left the screen).
    void dropDeleteControl();
    void loadCounts();
    std::vector<float> rowTops(int section) const;
    TableViewStyle style_ = TableViewStyle::Plain;
    WeakRef<TableViewDataSource> dataSource_;
    WeakRef<TableViewDelegate> delegate_;
    float rowHeight_ = 44;
    SeparatorStyle separatorStyle_ = SeparatorStyle::SingleLine;
    Ref<Color> separatorColor_;
    bool loaded_ = false;
    std::vector<int> counts_;
    std::map<IndexPath, Ref<TableViewCell>> visible_;
    std::multimap<std::u16string, Ref<TableViewCell>> reuse_;
    std::optional<IndexPath> selected_;
    std::optional<IndexPath> swiped_;
    Ref<Button> deleteControl_;
    int updateDepth_ = 0;
    std::vector<RowChange> pending_;
    std::vector<RowChange> changes_;
};

class TableViewController : public ViewController,
                            public TableViewDataSource,
                            public TableViewDelegate {
    ORVO_OBJECT(TableViewController, ViewController)
public:
    explicit TableViewController(TableViewStyle style = TableViewStyle::Plain) : style_(style) {}
    TableViewStyle tableStyle() const { return style_; }
    Ref<TableView> tableView();
    void loadView() override;
    void viewWillAppear(bool animated) override;
    int tableViewNumberOfRowsInSection(TableView&, int) override { return 0; }
    Ref<TableViewCell> tableViewCellForRowAtIndexPath(TableView&, IndexPath) override {
        return nullptr;
    }

private:
    TableViewStyle style_;
};

}  // namespace orvo::ui
