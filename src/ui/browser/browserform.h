#pragma once
// Tbrowserform: the recordings browser. It lists the recordings of the data
// folder from their descriptors (a scan on a worker thread, with the progress
// window over it), filters them by channel name and by days, sorts them by
// any column, plays one with a live spectrum, copies one elsewhere, opens it
// in the external editor, drags finished recordings out as files, exports a
// stretch of one channel into one file, marks recordings protected (or no
// longer), and deletes a selection (rows still recording or waiting for
// conversion, and protected ones, stay). With a fleet catalogue set, its
// "Fleet" view lists the recordings of every recorder of the fleet from the
// catalogue with the same filters, and plays those whose audio is reachable
// from here (a shared archive mount).
//
// Threads: user-interface thread; one worker at a time runs a scan or a
// delete pass and hands its result back as a queued call. A catalogue search
// runs on a thread of its own, left to end by itself (a server that does not
// answer holds it for the connect timeout): its result comes back as a
// queued call while the window lives, and is dropped after.
#include <QDialog>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "browser/scan.h"
#include "browser/sorting.h"
#include "export/rangeexport.h"
#include "fleet/search.h"
#include "ui/browser/player.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QStackedWidget;
class QStatusBar;
class QTabBar;
class QTableView;
class QToolBar;
class QAction;
class QMenu;

namespace kord {

class FleetModel;
class RecordModel;
class TProgressForm;
class TSpectrumDisplay;

class Tbrowserform : public QDialog {
    Q_OBJECT
public:
    explicit Tbrowserform(QWidget* parent = nullptr);
    ~Tbrowserform() override;

    // The main window's "Recordings Browser...": after a password the browser
    // opens modally, else beside the main window; either way it lists the
    // recordings at once. An open browser comes to the front.
    void openFromMainWindow(bool afterPassword);
    // Stops a running pass, empties the list and scans with the filters set.
    void prescan();
    // Deletes the selected finished or failed recordings; protected ones
    // stay, and a message box says so.
    void deletefiles();
    // Marks the selected recordings protected (or no longer), in the data
    // folder's list; a failure is shown in a message box.
    void protectSelected(bool on);
    // The progress window's "Cancel": the running pass stops at its next
    // step and the window shows what it did so far.
    void cancelPass();
    // Whether a scan or delete pass runs now.
    bool busy() const { return passRunning_; }
    long totalcount() const { return totalcount_; }
    const std::vector<TKORD>& records() const;
    // The rows a header click sorts: column `c`.
    void filesColumnClick(int c);

    void saveButtonClick();
    // "Export range...": asks for the channel, the stretch and the file
    // (askExportRange), then writes it behind a progress window.
    void exportRangeClick();
    void ToolButton2Click();
    // Plays the selected "Ready" recording; with no output device at all it
    // says so (kNoPlaybackDevice) in a message box and the player's line.
    void playButtonClick();
    static const char* const kNoPlaybackDevice;
    void pauseButtonClick();
    void StopButtonClick();
    void OnEndPlay();
    // Seeking: a press on the slider at pixel x, the end of a drag.
    void pbpositionMouseDown(int x);
    void pbpositionChange();
    void Timer1Timer();

    // Where "Save As..." asks for the file name (a file dialog unless a test
    // answers): the filter and the default extension; empty when cancelled.
    std::function<QString(const QString& filter, const QString& ext)> askSaveName;
    // Where "Export range..." asks what to export (the export form unless a
    // test answers): false when cancelled; `q` comes filled with defaults.
    std::function<bool(const QStringList& channels, ExportRequest& q)> askExportRange;
    // The walk a scan runs on the worker: the data folder's, unless a test
    // stands in (to hold a scan open until it is cancelled, say).
    std::function<ScanResult(const std::string& datapath, const ScanFilter& filter,
                             const std::atomic<bool>& abort, const std::function<void(long)>& progress)>
        scanner = scanDescriptors;

    // The Fleet view: shown or not (only when a catalogue is set), and its
    // search with the filters set (at most kFleetRows rows, newest first).
    bool fleetShown() const;
    void showFleet(bool on);
    void fleetRefresh();
    bool fleetBusy() const { return fleetRunning_; }
    static constexpr int kFleetRows = 5000;
    // The search the Fleet view runs on its thread: the catalogue's, unless a
    // test stands in.
    std::function<FleetSearch(const std::string& conninfo, const FleetFilter& filter)> fleetSearch =
        [](const std::string& conninfo, const FleetFilter& filter) { return searchCatalogue(conninfo, filter); };

    TPlayer& player() { return player_; }

    // The window's parts, named as the rest of KORD calls them.
    QTableView* files;
    RecordModel* model;
    QToolBar* toolbar;
    QTabBar* viewTabs;  // "This Recorder", "Fleet"
    QStackedWidget* views;
    QTableView* fleetFiles;
    FleetModel* fleetModel;
    QLabel* fleetMessage;  // why the Fleet view is empty, when it is
    QAction* savebutton;
    QAction* delButton;
    QAction* editButton;
    QAction* refreshbutton;
    QAction* exportButton;
    QAction* protectButton;
    QAction* unprotectButton;
    QMenu* popup;
    QComboBox* pcardbox;
    QSlider* trackVolume;
    TSpectrumDisplay* Disp;
    QLabel* TimeLabel;
    QLabel* playerMessage;
    QSlider* pbposition;
    QPushButton* playButton;
    QPushButton* pauseButton;
    QPushButton* StopButton;
    QTimer Timer1;
    QCheckBox* enablefilterstring;
    QLineEdit* filterstring;
    QCheckBox* enabledatefilter;
    QDateEdit* filterstart;
    QDateEdit* filterstop;
    QPushButton* closeButton;
    QStatusBar* statusBar;
    QLabel* statusPanels[3];
    TProgressForm* progress;

signals:
    // A scan or delete pass has ended and the window shows its result.
    void passFinished();
    // A Fleet view search has ended and the view shows its result.
    void fleetFinished();

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    void buildWindow();
    void stopWorker();
    ScanFilter currentFilter() const;
    void onterminate();
    // The selected row when it is one that may be played, copied or edited.
    const TKORD* readyRow() const;
    int currentRowIndex() const;
    void showPlayerMessage(const QString& text);
    // Refresh and the filters: the list of the view shown.
    void refreshView();
    void enableForView();
    void playFleetRow();
    void showFleetResult(FleetSearch result);
    // Plays `path` (already checked), its clock starting at `started`.
    void startPlaying(const std::string& path, TDateTime started);

    TPlayer player_;
    TDateTime playstart_ = 0;
    std::thread worker_;
    std::atomic<bool> abort_{false};
    unsigned pass_ = 0;  // results of an earlier pass are dropped
    bool passRunning_ = false;
    long totalcount_ = 0;
    struct FleetMailbox;
    std::shared_ptr<FleetMailbox> fleetMailbox_;
    unsigned fleetPass_ = 0;
    bool fleetRunning_ = false;
};

}  // namespace kord
