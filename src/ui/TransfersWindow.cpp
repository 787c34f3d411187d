// The transfer table, with a progress bar in the result of each running upload.
#include "TransfersWindow.h"

#include "UploadList.h"
#include "UploadTexts.h"

#include <QApplication>
#include <QHeaderView>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

namespace {
// An upload's size is not known before its end, so the bar runs without a goal and carries the
// bytes so far and the current rate as its text.
class ProgressDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        if (!index.data(UploadList::RunningRole).toBool()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionProgressBar bar;
        bar.rect = option.rect.adjusted(1, 1, -1, -1);
        bar.state = option.state | QStyle::State_Horizontal;
        bar.minimum = 0;
        bar.maximum = 0;
        bar.textVisible = true;
        bar.text = QStringLiteral("%1 at %2")
                       .arg(UploadTexts::size(index.data(UploadList::BytesRole).toLongLong()),
                            UploadTexts::rate(index.data(UploadList::RateRole).toDouble()));
        bar.textAlignment = Qt::AlignCenter;
        const QWidget *view = option.widget;
        QStyle *style = view ? view->style() : QApplication::style();
        style->drawControl(QStyle::CE_ProgressBar, &bar, painter, view);
    }
};
}  // namespace

TransfersWindow::TransfersWindow(UploadList &uploads, QWidget *parent)
    : QDialog(parent), uploads_(uploads), table_(new QTableView(this)), openUrl_(systemUrlOpener())
{
    setObjectName(QStringLiteral("transfers"));
    setWindowTitle(QStringLiteral("Transfers"));
    setSizeGripEnabled(true);
    table_->setObjectName(QStringLiteral("transferTable"));
    table_->setModel(&uploads_);
    table_->setItemDelegateForColumn(UploadList::Result, new ProgressDelegate(table_));
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setWordWrap(false);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 8);
    table_->setToolTip(QStringLiteral("Double-click an upload to open its folder."));
    QHeaderView *header = table_->horizontalHeader();
    const QFontMetrics metrics = table_->fontMetrics();
    const int widths[UploadList::ColumnCount] = {9, 14, 12, 24, 10, 9, 12, 52};
    for (int column = 0; column < UploadList::ColumnCount; ++column)
        header->resizeSection(column, metrics.averageCharWidth() * widths[column] + 12);
    header->setStretchLastSection(true);
    connect(table_, &QTableView::doubleClicked, this, &TransfersWindow::openRowFolder);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(table_);
    resize(header->length() + 40, 320);
}

void TransfersWindow::openRowFolder(const QModelIndex &index)
{
    openFolder(this, index.data(UploadList::FolderRole).toString(), openUrl_);
}
