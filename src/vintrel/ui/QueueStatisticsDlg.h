// The queue statistics dialog: the prints queued in the selected queue or in all queues, summed
// by pack layout description, price code, size code or print size, and their export as text.
// Each radio click takes effect and is remembered at once.
#pragma once

#include "vintrel/QueueStatistics.h"

#include <QDialog>

#include <memory>

class CGridCtrl;
class QAbstractButton;
class QButtonGroup;
class QPushButton;

class CQueueStatisticsDlg : public QDialog {
    Q_OBJECT
public:
    enum : int {
        IDC_DESCRIPTION = 3370, IDC_PRICE_CODE = 3371, IDC_SIZE_CODE = 3378, IDC_UNIT = 3380,
        IDC_SELECTED_QUEUE = 3373, IDC_ALL_QUEUES = 3374, IDC_EXPORT = 3372, IDC_GRID = 2700,
    };

    // `queueId` is the current queue's identifier, read at every refresh.
    CQueueStatisticsDlg(std::unique_ptr<QueueStatisticsSource> source, const QString* queueId,
                        QWidget* parent = nullptr);
    ~CQueueStatisticsDlg() override;

    CGridCtrl* Grid() const { return m_grid; }
    QAbstractButton* Button(int id) const;
    const QueueStatisticsTable& Table() const { return m_table; }

    void Refresh();
    void OnExport();

private:
    void setUpGrid();
    void onGroupBy(int id);
    void onQueues(int id);

    std::unique_ptr<QueueStatisticsSource> m_source;
    const QString* m_queueId;
    CGridCtrl* m_grid;
    QButtonGroup* m_groupBy;
    QButtonGroup* m_queues;
    QPushButton* m_export;
    QueueStatisticsTable m_table;
};
