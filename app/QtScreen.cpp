/*
 * Connects the toolkit-neutral screen interfaces to Qt: notices, work posted to the main thread,
 * repeating timers, a message field and a two-column message table. Installing registers the
 * notice opener and the main-thread adapter; the field and table wrap widgets that they do not
 * own. Setting text or a data source waits for the main thread, whereas reloading a table is
 * posted and returns at once. Widgets may disappear first, so they are checked before use.
 */
#include "QtScreen.h"

#include <QAbstractTableModel>
#include <QCoreApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QTableView>
#include <QTimer>

#include <atomic>
#include <mutex>

#include "MainThread.h"
#include "Notice.h"

void gui::installQtScreen() {
  screen::installNoticeOpener(std::make_shared<QtNoticeOpener>());
  screen::installMainThread(std::make_shared<QtMainThread>());
}

void gui::uninstallQtScreen() {
  screen::installNoticeOpener(nullptr);
  screen::installMainThread(nullptr);
}

void QtNoticeOpener::openNotice(const char* message, const char* title, int32_t time,
                                int32_t level) {
  // The returned pointer can be dropped: the notice class's own list keeps the notice alive until
  // it has closed.
  Notice::openNotice(message, title, time, level);
}

void QtMainThread::post(std::function<void()> work) {
  gui::postToMain(std::move(work));
}

namespace {

// The QTimer is a child of the application object, so it may be destroyed before this wrapper; the
// QPointer then reads null, and both stop() and the delete do nothing.
class QtRepeatingTimer : public screen::RepeatingTimer {
public:
  QtRepeatingTimer(double intervalSeconds, std::function<void(screen::RepeatingTimer*)> action)
      : timer_(new QTimer(QCoreApplication::instance())), action_(std::move(action)) {
    // Whole milliseconds, with the rest cut off: 0.25 seconds becomes 250, and anything under
    // 0.001 becomes 0, which makes Qt fire on every pass of the event loop.
    timer_->setInterval(static_cast<int>(intervalSeconds * 1000));
    // With the QTimer as context the connection ends when the timer is deleted, so the lambda
    // cannot run with a dangling this after the destructor.
    QObject::connect(timer_, &QTimer::timeout, timer_, [this] {
      if (action_) action_(this);
    });
    timer_->start();
  }
  ~QtRepeatingTimer() override {
    stop();
    delete timer_.data();
  }
  void stop() override {
    if (timer_) timer_->stop();
  }

private:
  QPointer<QTimer> timer_;
  std::function<void(screen::RepeatingTimer*)> action_;
};

} // namespace

std::unique_ptr<screen::RepeatingTimer>
QtMainThread::startRepeatingTimer(double intervalSeconds,
                                  std::function<void(screen::RepeatingTimer*)> action) {
  // The timer needs an application object as its parent; callers must be ready for a null result.
  if (!QCoreApplication::instance()) return nullptr;
  return std::make_unique<QtRepeatingTimer>(intervalSeconds, std::move(action));
}

QtMessageField::QtMessageField(QLineEdit* edit) : edit_(edit) {}

void QtMessageField::setStringValue(const std::string& text) {
  const QString value = QString::fromStdString(text);
  // Capturing value by reference is sound only because this call waits until the work is done.
  gui::runOnMainAndWait([this, &value] {
    if (edit_) edit_->setText(value);
  });
}

// Asks the data source for every cell; main thread only, like the view itself.
class MessageTableModel : public QAbstractTableModel {
public:
  explicit MessageTableModel(screen::MessageTable* table) : table_(table) {}

  void setSource(screen::MessageTableDataSource* source) {
    // The reset makes an attached view drop what it knew of the old source and ask again for row
    // count and cells.
    beginResetModel();
    source_ = source;
    endResetModel();
  }
  void reload() {
    beginResetModel();
    endResetModel();
  }

  int rowCount(const QModelIndex& parent) const override {
    // A valid parent means a cell, and cells in a flat table have no children. Without a source
    // the table is simply empty.
    if (parent.isValid() || !source_) return 0;
    return static_cast<int>(source_->numberOfRowsInTableView(table_));
  }
  int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 2; }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole || !source_ || !index.isValid()) return {};
    // The source knows columns by text: "0" for the time and "1" for the message. A missing value
    // shows as an empty cell.
    const auto cell = source_->tableView(table_, std::to_string(index.column()), index.row());
    return cell ? QVariant(QString::fromStdString(*cell)) : QVariant();
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return section == 0 ? QStringLiteral("Time") : QStringLiteral("Message");
  }

private:
  screen::MessageTable* table_;
  // Not owned and never deleted here: the source must outlive its use, or be replaced with null
  // through setSource().
  screen::MessageTableDataSource* source_ = nullptr;
};

QtMessageTable::QtMessageTable(QTableView* view)
    : view_(view), model_(std::make_unique<MessageTableModel>(this)) {
  gui::runOnMainAndWait([this] {
    if (!view_) return;
    // QTableView does not take ownership of a model; model_ does, which is why the destructor has
    // to detach it.
    view_->setModel(model_.get());
    view_->horizontalHeader()->setStretchLastSection(true);
  });
}

QtMessageTable::~QtMessageTable() {
  gui::runOnMainAndWait([this] {
    // Runs before model_ is destroyed, so the view is not left pointing at a dead model. A
    // different model set on the view in the meantime is left in place.
    if (view_ && view_->model() == model_.get()) view_->setModel(nullptr);
  });
}

void QtMessageTable::setDataSource(screen::MessageTableDataSource* source) {
  gui::runOnMainAndWait([this, source] { model_->setSource(source); });
}

void QtMessageTable::reloadData() {
  // The posted work holds copies rather than this, since the table may be destroyed before it
  // runs. The destructor has by then detached the model, so the comparison below fails and the old
  // pointer is not dereferenced.
  MessageTableModel* model = model_.get();
  QPointer<QTableView> view = view_;
  // Later, without waiting; a table gone by then has nothing to reload.
  gui::postToMain([model, view] {
    if (view && view->model() == model) model->reload();
  });
}
