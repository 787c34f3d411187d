// SPDX-License-Identifier: Apache-2.0
// The transfer table, with a progress bar in the result of each running upload.
#include "TransfersWindow.h"

#include "UploadList.h"
#include "UploadTexts.h"

#include <QApplication>
#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTime>
#include <QVBoxLayout>

namespace {
// An upload's size is not known before its end, so the bar has no goal: a style draws such a bar
// full, as if the upload were done, unless it animates a widget of its own. Here a short block
// sweeps along the empty bar instead, moved by the list's repaints while uploads run, under the
// bytes so far and the current rate.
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
        bar.maximum = 100;
        bar.progress = 0;
        bar.textVisible = true;
        bar.text = QStringLiteral("%1 at %2")
                       .arg(UploadTexts::size(index.data(UploadList::BytesRole).toLongLong()),
                            UploadTexts::rate(index.data(UploadList::RateRole).toDouble()));
        bar.textAlignment = Qt::AlignCenter;
        const QWidget *view = option.widget;
        QStyle *style = view ? view->style() : QApplication::style();
        style->drawControl(QStyle::CE_ProgressBarGroove, &bar, painter, view);
        painter->fillRect(sweep(bar.rect.adjusted(2, 2, -2, -2)),
                          option.palette.color(QPalette::Highlight));
        style->drawControl(QStyle::CE_ProgressBarLabel, &bar, painter, view);
    }

    // A quarter of the bar, going there and back every two seconds.
    static QRect sweep(const QRect &inside)
    {
        constexpr int PeriodMs = 2000;
        const int width = inside.width() / 4;
        const int phase = int(QTime::currentTime().msecsSinceStartOfDay() % PeriodMs);
        const int there = phase < PeriodMs / 2 ? phase : PeriodMs - phase;
        const int x = (inside.width() - width) * there / (PeriodMs / 2);
        return {inside.x() + x, inside.y(), width, inside.height()};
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
    const int widths[UploadList::ColumnCount] = {9, 14, 6, 12, 24, 10, 9, 12, 52};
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
