// The composite arrangement: the search for one common picture cell over the blocks of a class
// photo's design (pure frame geometry), and the job that runs it on a worker thread of its own.
// A composite page keeps these jobs (its main one, a second one and one per key set) and applies
// a finished job's results to its composed image.
#pragma once

#include "_common/include/ObjectID.h"
#include "foundation/Thread.h"
#include "foundation/VekFrame.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <utility>
#include <vector>

// A set of grouping names; ordered, compared as strings.
using CompositeKeySet = std::set<QString>;

class CCompositeArrangement {
public:
    // One region of the page design that takes a grid of subject cells.
    struct BLOCK {
        vekImage::TVekFrame area;
        // The other design elements of the block that no picture may cover.
        std::vector<vekImage::TVekFrame> elements;
        // 0 no board; 1 middle row; 2 top row; 3 second row; 4 bottom row; 5 second-to-last row;
        // any other value acts as 2.
        std::int32_t boardPosition = 0;
        // Takes its subjects through the key-set table.
        bool keyed = false;
        // Empty: subjects of any key set.
        CompositeKeySet keySet;
    };

    struct KEYSET_ENTRY {
        std::int32_t number = -1;
        // Subjects that carry exactly this key set.
        std::int32_t subjects = 0;
        // The blocks that take them.
        std::set<std::int32_t> blocks;
    };

    // x' = x * scaleX + offsetX, y' = y * scaleY + offsetY; sizes scale alike.
    struct PAGE_TRANSFORM {
        double scaleX = 1.0;
        double scaleY = 1.0;
        double offsetX = 0.0;
        double offsetY = 0.0;
    };

    // What the content build hands over: the search reads the blocks and the key-set table;
    // the other tables travel with it for the page that applies the result.
    struct INPUT {
        std::vector<BLOCK> blocks;
        std::map<CompositeKeySet, std::int32_t> keySetNumbers;
        std::map<CompositeKeySet, KEYSET_ENTRY> keySets;
        std::map<std::int32_t, std::int32_t> blockKeySets;
        std::map<CObjectID, std::int32_t> subjectKeySets;
        PAGE_TRANSFORM transform;
    };

    // One block's share of a finished arrangement, in page coordinates.
    struct RESULT {
        vekImage::TVekSize cellSize{vekImage::VekUnitRelative, 1.0, 1.0, 0.0};
        // Rows top to bottom, runs and cells left to right.
        std::vector<vekImage::TVekFrame> cells;
        bool hasBoard = false;
        // The relative unit frame until a run places a board.
        vekImage::TVekFrame boardFrame{vekImage::VekUnitRelative, 0.0, 0.0, 1.0, 1.0, 0.0};
    };

    // A maximal stretch of free cells in one row.
    struct RUN {
        double centre = 0.0; // in cell widths from the grid's left edge
        std::int32_t used = 0;
        std::int32_t length = 0;
        std::int32_t mark = 0; // used at the last parity reset
    };

    // The runs of one grid that receive subjects.
    struct PART {
        std::int32_t columns = 0;
        std::int32_t rowsKept = 0;
        std::int32_t used = 0;
        std::vector<std::vector<RUN>> rows;
        bool purge = false; // some run reached 0 used
    };

    // Why the last run found no arrangement.
    enum class Failure {
        None,
        // A subject cell or board size without area, or a value that is not a finite number.
        InvalidInput,
        // No cell above the 20 mm² floor holds every subject.
        NothingFits,
        // Every subject fits, but not those of some key set into that key set's blocks.
        KeySetTooSmall,
        // The distribution could not give every subject a cell.
        SubjectsLeftOver,
        Cancelled,
        // The search raised an exception (a frame in units that cannot be converted).
        Exception,
        // The worker thread could not be created.
        NoWorker,
    };

    // What a run did, for measuring.
    struct STATISTICS {
        std::int64_t attempts = 0;
        std::int64_t fitGridCalls = 0;
        std::int64_t cellsScanned = 0;
    };

    class GRID;

    // What a run leaves behind for freeing: its grids with their cells and cell masks, and the
    // results it made or replaced.
    struct LEFTOVERS {
        std::vector<std::shared_ptr<GRID>> grids;
        std::vector<RESULT> results;
    };

    // Creates the system thread that runs entry; may throw std::system_error.
    using ThreadLauncher = std::function<std::thread(std::function<void()>)>;

    CCompositeArrangement();
    // Cancels a running search and waits for its worker.
    ~CCompositeArrangement();

    CCompositeArrangement(const CCompositeArrangement&) = delete;
    CCompositeArrangement& operator=(const CCompositeArrangement&) = delete;

    void StartArrangementJob(const INPUT& input, const vekImage::TVekSize& cellSize, std::int32_t subjectCount,
                             std::int32_t flags, const vekImage::TVekSize& boardSize);
    void StartArrangementJobForKeySet(const INPUT& input, const vekImage::TVekSize& cellSize, std::int32_t subjectCount,
                                      std::int32_t flags, const CompositeKeySet& ownKeySet,
                                      const vekImage::TVekSize& boardSize);
    // Copies the inputs and starts a worker. The caller has cancelled any run first; the
    // results and the result flag stay until the new run ends.
    void SetupArrangementJob(const INPUT& input, const vekImage::TVekSize& cellSize, std::int32_t subjectCount,
                             std::int32_t flags, const CompositeKeySet& ownKeySet, const vekImage::TVekSize& boardSize);

    bool IsArrangementDone() const;
    // What the last finished run returned; read it only once the job is done.
    bool GetArrangementResult() const;
    void WaitArrangementDone();
    // Asks the running search to stop and waits until it has; at once on an idle job.
    void CancelArrangement();
    bool IsArrangementCancelled() const { return m_cancel.load(std::memory_order_relaxed); }

    // Read these only once the job is done.
    const std::vector<RESULT>& GetResults() const { return m_results; }
    Failure GetArrangementFailure() const { return m_failure; }
    const STATISTICS& GetStatistics() const { return m_statistics; }

    // Called on the worker after each run has ended and the job is done (its owner posts it on
    // to the main thread). It must neither destroy the job nor wait for the main thread. Setting
    // it stops a running search and waits for the worker.
    void SetCompletionCallback(std::function<void()> callback);
    // Replaces the creation of worker threads (tests, measuring); stops a running search first.
    void SetThreadLauncher(ThreadLauncher launcher);

    // The inputs as copied by the last start; the search reads these.
    const INPUT& GetInput() const { return m_input; }
    const vekImage::TVekSize& GetCellSize() const { return m_cellSize; }
    std::int32_t GetSubjectCount() const { return m_subjectCount; }
    std::int32_t GetFlags() const { return m_flags; }
    const CompositeKeySet& GetOwnKeySet() const { return m_ownKeySet; }
    const vekImage::TVekSize& GetBoardSize() const { return m_boardSize; }

    // The whole search on this job's copied inputs: true when every subject got a cell and the
    // run was not cancelled. Called by the worker; tests and benchmarks may call it directly
    // on a job that is not running.
    friend bool RunArrangement(CCompositeArrangement& job);

    // The page transform (units and rotation stay).
    vekImage::TVekFrame MapArrangementFrame(const vekImage::TVekFrame& frame) const;

private:
    class CMyThread;
    friend class GRID;

    void RunOnWorker();
    void Finish(bool result);

    INPUT m_input;
    vekImage::TVekSize m_cellSize{vekImage::VekUnitRelative, 1.0, 1.0, 0.0};
    std::int32_t m_subjectCount = 0;
    std::int32_t m_flags = 0;
    CompositeKeySet m_ownKeySet;
    vekImage::TVekSize m_boardSize{vekImage::VekUnitRelative, 1.0, 1.0, 0.0};

    // Written by the worker only while the job runs; read by the owner once it is done.
    std::vector<RESULT> m_results;
    bool m_result = false;
    Failure m_failure = Failure::None;
    STATISTICS m_statistics;
    // Written by the search; the worker takes them before the job is done.
    LEFTOVERS m_leftovers;

    std::atomic<bool> m_cancel{false};
    // Manual reset, set while no run is under way (a job that never ran counts as done).
    vek::SyncEvent m_done{vek::SyncEvent::ResetMode::Manual, true};

    std::function<void()> m_completion;
    ThreadLauncher m_launcher;
    std::unique_ptr<CMyThread> m_thread;
};

bool RunArrangement(CCompositeArrangement& job);

// One block laid out with one cell size: its free cells, its board and, once the subjects are
// distributed, the runs that receive them and the placed cells.
class CCompositeArrangement::GRID {
public:
    // Copies the area and trims it by the elements that cover one of its edges. The job, when
    // given, supplies the cancel flag and the statistics.
    GRID(const vekImage::TVekFrame& area, const std::vector<vekImage::TVekFrame>& elements, std::int32_t boardPosition,
         const vekImage::TVekSize& boardSize, CCompositeArrangement* job = nullptr);

    // The largest cell of the subject cell's proportions; the capacity.
    std::int32_t FitFirstCell(const vekImage::TVekSize& cellSize);
    // One column or one row more, whichever gives the larger cell (or the row when the gap rule
    // asks for it); the capacity.
    std::int32_t NextSmallerCell(std::int32_t flags);
    std::int32_t FitCellsToArea();
    // The given cell size (converted into this block's units) as often as it fits.
    std::int32_t FitFixedCell(const vekImage::TVekSize& cellSize);
    // Marks the cells that elements cover and reserves the board's; the capacity.
    std::int32_t FitGrid();

    // Spreads take subjects over the grid's runs; the fill ratio, or a negative value when the
    // surplus could not be removed (or the run was cancelled meanwhile).
    double BuildGridParts(std::int32_t take, std::int32_t flags, bool trimRows);
    // Places the cells of the runs at the pitch that the worst fill over all blocks gives; none
    // when the run is cancelled meanwhile.
    void PlaceGridCells(double worstFill, std::int32_t flags);

    const std::vector<vekImage::TVekFrame>& cells() const { return m_cells; }
    // Hands the placed cells over; the grid has none after.
    std::vector<vekImage::TVekFrame> TakeCells() { return std::exchange(m_cells, {}); }
    const vekImage::TVekFrame& area() const { return m_area; }
    std::int32_t columns() const { return m_columns; }
    std::int32_t rows() const { return m_rows; }
    std::int32_t capacity() const { return m_capacity; }
    // 1 free, 0 covered or the board's; rows × columns (made on first use).
    const std::vector<std::uint8_t>& cellMask() const;
    const vekImage::TVekFrame& gridFrame() const { return m_gridFrame; }
    const vekImage::TVekSize& cellSize() const { return m_cellSize; }
    const vekImage::TVekFrame& boardFrame() const { return m_boardFrame; }
    const std::shared_ptr<PART>& part() const { return m_part; }
    // More cells than a grid may hold were asked for; the grid then has none.
    bool tooLarge() const { return m_tooLarge; }

    // A grid never holds more cells than this.
    static constexpr std::int64_t kMaxCells = std::int64_t(1) << 20;

private:
    // Cells c0..c1 of rows r0..r1 that an element or the board covers.
    struct CellRect {
        std::int32_t c0, c1, r0, r1;
    };

    bool Cancelled() const;
    void SetCounts(double columns, double rows);
    bool TakeOne(std::vector<RUN>& row, std::size_t index);

    std::vector<vekImage::TVekFrame> m_cells;
    vekImage::TVekFrame m_area;
    const std::vector<vekImage::TVekFrame>& m_elements;
    std::int32_t m_boardPosition = 0;
    const vekImage::TVekSize& m_boardSize;
    double m_aspectWidth = 0.0;
    double m_aspectHeight = 0.0;
    std::int32_t m_columns = 0;
    std::int32_t m_rows = 0;
    std::vector<CellRect> m_covered;
    mutable std::vector<std::uint8_t> m_cellMask;
    mutable bool m_maskMade = false;
    std::int32_t m_capacity = 0;
    vekImage::TVekFrame m_gridFrame;
    vekImage::TVekSize m_cellSize;
    vekImage::TVekFrame m_boardFrame;
    std::shared_ptr<PART> m_part;
    bool m_tooLarge = false;
    CCompositeArrangement* m_job = nullptr;
};

// A composite page's jobs: the main one, the second one (per-subject pages) and one per entry of
// the second page data's key-set table, kept by the entry's number and reused by later starts.
class CCompositeArrangementJobs {
public:
    struct START {
        vekImage::TVekSize cellSize;
        std::int32_t subjectCount = 0;
        std::int32_t flags = 0;
        vekImage::TVekSize boardSize{vekImage::VekUnitRelative, 1.0, 1.0, 0.0};
        // One variant per subject: the second job and the per-key-set jobs run too.
        bool perSubject = false;
        // The featured subject keeps its cell in the blocks.
        bool allSubjects = false;
    };

    // Cancels every job (waiting for each worker) and, with subjects, starts them again.
    void StartArrangements(const CCompositeArrangement::INPUT& plain, const CCompositeArrangement::INPUT& perSubject,
                           const START& start);
    void CancelArrangements();
    // Every job that runs for the page is done (and, when asked, succeeded).
    bool AreArrangementsDone(bool needResult) const;
    void WaitForArrangements();
    // Whether WaitForArrangements would return at once.
    bool AreArrangementsSettled() const;

    CCompositeArrangement& mainJob() { return m_main; }
    CCompositeArrangement& secondJob() { return m_second; }
    const std::map<std::int32_t, std::unique_ptr<CCompositeArrangement>>& keySetJobs() const { return m_keySetJobs; }

    // Applied to every job before it starts (tests, measuring).
    void SetThreadLauncher(CCompositeArrangement::ThreadLauncher launcher) { m_launcher = launcher; }
    // Given to every job before it starts: called on that job's worker after its run ends (see
    // CCompositeArrangement::SetCompletionCallback), once per job and run.
    void SetCompletionCallback(std::function<void()> callback) { m_completion = std::move(callback); }

private:
    CCompositeArrangement m_main;
    CCompositeArrangement m_second;
    std::map<std::int32_t, std::unique_ptr<CCompositeArrangement>> m_keySetJobs;
    bool m_perSubject = false;
    CCompositeArrangement::ThreadLauncher m_launcher;
    std::function<void()> m_completion;
};
