// The splitter of the main mode: it keeps the ideal and minimum size of each row and column in
// the profile ("Row%d Size", "Row%d Minumum", "Col%d Size", "Col%d Minumum", spelled as they
// always were) and tells its owner after every layout.
#pragma once

#include <QSplitter>
#include <QString>

#include <vector>

class CMySplitterWnd : public QSplitter {
    Q_OBJECT
public:
    explicit CMySplitterWnd(Qt::Orientation orientation, QWidget* parent = nullptr);

    // A horizontal splitter has one row and a column per pane, a vertical one the reverse.
    int rowCount() const;
    int columnCount() const;

    void SetRowInfo(int row, int ideal, int minimum);
    void SetColumnInfo(int column, int ideal, int minimum);
    void GetRowInfo(int row, int* ideal, int* minimum) const;
    void GetColumnInfo(int column, int* ideal, int* minimum) const;

    // Reads every row's and then every column's pair; false, leaving the rest as it was, at the
    // first pair with a value missing.
    bool LoadSizes(const QString& section);
    void SaveSizes(const QString& section) const;

    // Applies the ideal and minimum sizes to the panes (a pane with ideal 0 takes the rest).
    void RecalcLayout();

Q_SIGNALS:
    void layoutChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void childEvent(QChildEvent* event) override;

private:
    struct Info {
        int ideal = 0;
        int minimum = 0;
    };
    std::vector<Info>& panes();
    const std::vector<Info>& panes() const;
    void syncCount() const;

    mutable std::vector<Info> m_panes;   // along the split
    mutable Info m_across;               // the one row or column across it
};
