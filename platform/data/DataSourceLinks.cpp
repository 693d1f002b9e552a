// Dataset notices to data sources and links (also from worker threads); sources, links, master links.
#include "platform/data/DB.h"

#include <algorithm>

#include <QCoreApplication>
#include <QObject>
#include <QStringList>
#include <QThread>

// Calls nest through a counter. Only the outermost call records the state, which EnableControls
// later compares against.
void TDataSet::DisableControls() {
    if (disableCount_ == 0) {
        disabledState_ = state_;
        pendingChange_ = false;
    }
    ++disableCount_;
}

// An extra Enable with nothing disabled is ignored. On the last one, a state notice goes out only
// if the state differs from the one saved. An active dataset always gets a full dataset-change
// notice, which covers every event dropped in between.
void TDataSet::EnableControls() {
    if (disableCount_ == 0) return;
    if (--disableCount_ == 0) {
        if (state_ != disabledState_) NotifyLinks(TDataEvent::deUpdateState, 0);
        if (state_ != TDataSetState::dsInactive) NotifyLinks(TDataEvent::deDataSetChange, 0);
        pendingChange_ = false;
    }
}

// A change to a data field in edit or insert marks the record modified and, with AutoCalcFields,
// recalculates the active buffer. The field's Change still runs while controls are disabled; only
// the link notices are held back.
void TDataSet::DataEvent(TDataEvent event, std::intptr_t info) {
    if (event == TDataEvent::deFieldChange) {
        auto* f = reinterpret_cast<TField*>(info);
        if (f && f->fieldKind_ == TFieldKind::fkData && (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert)) {
            modified_ = true;
            if (AutoCalcFields && calcFieldCount_ > 0 && active_) CalculateFields(*active_);
        }
        if (f) f->Change();
    }
    if (disableCount_ > 0) {
        pendingChange_ = true;
        return;
    }
    NotifyLinks(event, info);
}

void TDataSet::NotifyLinks(TDataEvent event, std::intptr_t info) {
    // The loop runs over a copy, so a source that detaches from the dataset during the notice does
    // not disturb it.
    for (TDataSource* ds : std::vector<TDataSource*>(dataSources_)) ds->DataEvent(event, info);
}

// The owner thread is the thread the notifier object lives on.
bool TDataSet::OnOwnerThread() const { return notifier_->thread() == QThread::currentThread(); }

// From worker threads, notices are coalesced: exchange lets only one queued call exist at a time,
// and later calls are dropped. The queued call reads the row count when it runs, so it still
// covers those later rows. Without an application object there is no event loop, so the notice is
// lost.
void TDataSet::NotifyRowsAvailable() {
    if (OnOwnerThread()) {
        DeliverRowsAvailable();
        return;
    }
    if (!QCoreApplication::instance()) return;
    if (rowsNoticePending_.exchange(true)) return;
    QMetaObject::invokeMethod(notifier_.get(), [this] {
        // The flag is cleared before delivery, so rows appended during delivery queue a fresh
        // notice.
        rowsNoticePending_ = false;
        DeliverRowsAvailable();
    }, Qt::QueuedConnection);
}

// rowsAnnounced_ filters out repeated counts. For example, with 500 rows announced and 200 more
// appended, one deRowsAppended goes out carrying 700, and a second delivery at 700 sends nothing.
void TDataSet::DeliverRowsAvailable() {
    if (!Active()) return;
    const std::int64_t n = ViewRowCount();
    if (n == rowsAnnounced_) return;
    rowsAnnounced_ = n;
    DataEvent(TDataEvent::deRowsAppended, static_cast<std::intptr_t>(n));
}

// The function runs inline on the owner thread or when there is no application. Otherwise it is
// queued to the owner thread's event loop.
void TDataSet::PostToOwnerThread(std::function<void()> fn) {
    if (OnOwnerThread() || !QCoreApplication::instance()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(notifier_.get(), std::move(fn), Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------------------
TDataSource::~TDataSource() {
    // Links keep their registration in links_ but lose their pointer back, so they no longer call
    // into the destroyed source.
    SetDataSet(nullptr);
    for (TDataLink* l : std::vector<TDataLink*>(links_)) l->dataSource_ = nullptr;
}

// The deUpdateState sent afterwards makes every link recompute its active and editing flags for
// the new dataset.
void TDataSource::SetDataSet(TDataSet* dataSet) {
    if (dataSet_ == dataSet) return;
    if (dataSet_) {
        auto& v = dataSet_->dataSources_;
        v.erase(std::remove(v.begin(), v.end(), this), v.end());
    }
    dataSet_ = dataSet;
    if (dataSet_) dataSet_->dataSources_.push_back(this);
    DataEvent(TDataEvent::deUpdateState, 0);
}

void TDataSource::SetEnabled(bool v) {
    if (enabled_ == v) return;
    enabled_ = v;
    for (TDataLink* l : std::vector<TDataLink*>(links_)) l->UpdateState();
}

// A disabled source reports an inactive dataset even when the dataset is open.
TDataSetState TDataSource::State() const {
    return dataSet_ && enabled_ ? dataSet_->State() : TDataSetState::dsInactive;
}

void TDataSource::Edit() {
    if (dataSet_ && State() == TDataSetState::dsBrowse) dataSet_->Edit();
}

bool TDataSource::IsLinkedTo(const TDataSet* dataSet) const { return dataSet_ && dataSet_ == dataSet; }

// State notices reach links even while the source is disabled, so links can turn inactive.
// OnStateChange fires only when the effective state actually changes.
void TDataSource::DataEvent(TDataEvent event, std::intptr_t info) {
    if (event == TDataEvent::deUpdateState) {
        for (TDataLink* l : std::vector<TDataLink*>(links_)) l->UpdateState();
        const TDataSetState s = State();
        if (s != lastState_) {
            lastState_ = s;
            if (OnStateChange) OnStateChange(this);
        }
        return;
    }
    // Links are told first, then the handlers. Whole-dataset events pass nullptr to OnDataChange,
    // and field events pass the field.
    if (!enabled_) return;
    for (TDataLink* l : std::vector<TDataLink*>(links_)) l->DataEvent(event, info);
    switch (event) {
    case TDataEvent::deFieldChange: case TDataEvent::deRecordChange:
        if (OnDataChange) OnDataChange(reinterpret_cast<TField*>(info));
        break;
    case TDataEvent::deDataSetChange: case TDataEvent::deDataSetScroll: case TDataEvent::deLayoutChange:
        if (OnDataChange) OnDataChange(nullptr);
        break;
    case TDataEvent::deUpdateRecord:
        if (OnUpdateData) OnUpdateData(this);
        break;
    default:
        break;
    }
}

TDataLink::~TDataLink() { SetDataSource(nullptr); }

void TDataLink::SetDataSource(TDataSource* source) {
    if (dataSource_ == source) return;
    if (dataSource_) {
        auto& v = dataSource_->links_;
        v.erase(std::remove(v.begin(), v.end(), this), v.end());
    }
    dataSource_ = source;
    if (dataSource_) dataSource_->links_.push_back(this);
    UpdateState();
}

// ActiveChanged always runs before EditingChanged. Editing is only possible while active, so
// deactivation also ends editing.
void TDataLink::UpdateState() {
    TDataSet* ds = DataSet();
    const bool active = dataSource_ && dataSource_->Enabled() && ds && ds->Active();
    if (active != active_) {
        active_ = active;
        ActiveChanged();
    }
    const bool editing = active_ && (ds->State() == TDataSetState::dsEdit || ds->State() == TDataSetState::dsInsert);
    if (editing != editing_) {
        editing_ = editing;
        EditingChanged();
    }
}

// ReadOnly only stops the request. The result is editing_ as it stands afterwards, which can still
// be true.
bool TDataLink::Edit() {
    if (!ReadOnly && dataSource_) dataSource_->Edit();
    return editing_;
}

// While updating_ is set, RecordChanged is suppressed, so a link writing its own values into
// fields is not told about them. The flag is reset on exceptions too.
void TDataLink::UpdateRecord() {
    updating_ = true;
    try {
        UpdateData();
    } catch (...) {
        updating_ = false;
        throw;
    }
    updating_ = false;
}

void TDataLink::DataEvent(TDataEvent event, std::intptr_t info) {
    if (!active_) return;
    switch (event) {
    case TDataEvent::deFieldChange: case TDataEvent::deRecordChange:
        if (!updating_) RecordChanged(reinterpret_cast<TField*>(info));
        break;
    case TDataEvent::deDataSetChange: DataSetChanged(); break;
    case TDataEvent::deDataSetScroll: DataSetScrolled(static_cast<int>(info)); break;
    case TDataEvent::deLayoutChange: LayoutChanged(); break;
    case TDataEvent::deUpdateRecord: UpdateRecord(); break;
    case TDataEvent::deCheckBrowseMode: CheckBrowseMode(); break;
    case TDataEvent::deFocusControl: FocusControl(reinterpret_cast<TField*>(info)); break;
    case TDataEvent::deRowsAppended: RowsAppended(static_cast<std::int64_t>(info)); break;
    default: break;
    }
}

void TMasterDataLink::SetFieldNames(const QString& names) {
    if (fieldNames_ == names) return;
    fieldNames_ = names;
    ActiveChanged();
}

// Names are split on semicolons, with empty parts skipped and each name trimmed. For example, "ID;
// Code;" resolves ID and Code.
void TMasterDataLink::ResolveFields() {
    fields_.clear();
    TDataSet* ds = DataSet();
    if (!ds || !Active()) return;
    for (const QString& n : fieldNames_.split(QLatin1Char(';'), Qt::SkipEmptyParts)) fields_.push_back(ds->FieldByName(n.trimmed()));
}

// If resolution throws, fields_ is left empty and the exception propagates without calling
// OnMasterChange.
void TMasterDataLink::ActiveChanged() {
    fields_.clear();
    if (Active()) {
        try {
            ResolveFields();
        } catch (...) {
            fields_.clear();
            throw;
        }
        if (OnMasterChange) OnMasterChange();
    } else if (OnMasterDisable) {
        OnMasterDisable();
    }
}

void TMasterDataLink::LayoutChanged() { ActiveChanged(); }

// Changes while the master is inserting are ignored. A field change matters only for a linked
// field. nullptr, from scrolls and dataset changes, always triggers.
void TMasterDataLink::RecordChanged(TField* field) {
    if (!OnMasterChange || DataSource()->State() == TDataSetState::dsInsert) return;
    if (field && std::find(fields_.begin(), fields_.end(), field) == fields_.end()) return;
    OnMasterChange();
}

void TMasterDataLink::DataSetChanged() { RecordChanged(nullptr); }
void TMasterDataLink::DataSetScrolled(int distance) { (void)distance; RecordChanged(nullptr); }
