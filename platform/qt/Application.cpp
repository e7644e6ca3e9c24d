#include "Application.h"

#include "Dialog.h"

#include "platform/FileNames.h"

#include <QAbstractEventDispatcher>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QTimer>
#include <QSettings>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include <fnmatch.h>

namespace platform {
namespace {

bool OnUiThread()
{
    return QThread::currentThread() == qApp->thread();
}

void ShowBoxOnUiThread(Dialog* owner, const std::string& text, const std::string& title)
{
    QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(title), QString::fromStdString(text),
                    QMessageBox::Ok, owner);
    if (owner != nullptr) {
        box.setWindowModality(Qt::WindowModal);
        box.exec();
        return;
    }
    // A box without an owner leaves every window usable, yet its caller still waits for it.
    QEventLoop loop;
    QObject::connect(&box, &QMessageBox::finished, &loop, &QEventLoop::quit);
    box.show();
    loop.exec(QEventLoop::DialogExec);
}

SaveChoice AskToSaveOnUiThread(Dialog* owner, const std::string& text, const std::string& title)
{
    QMessageBox box(QMessageBox::Question, QString::fromStdString(title), QString::fromStdString(text),
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, owner);
    box.setDefaultButton(QMessageBox::Save);
    box.setEscapeButton(QMessageBox::Cancel);
    box.setWindowModality(Qt::WindowModal);
    switch (box.exec()) {
    case QMessageBox::Save:
        return SaveChoice::Save;
    case QMessageBox::Discard:
        return SaveChoice::Discard;
    default:
        return SaveChoice::Cancel;
    }
}

// A worker's box hands the worker's strings to the UI thread and back through Qt's own locks, which a race
// detector cannot see. Passing this lock on both sides of each hand-over shows it the order they keep. It
// is not the caller's, so that the UI thread takes it before it reads anything the caller wrote.
std::mutex g_boxHandOver;
void PassBoxHandOver()
{
    std::lock_guard passed(g_boxHandOver);
}

void ShowMessageBoxFromAnyThread(Dialog* owner, const std::string& text, const std::string& title)
{
    if (OnUiThread()) {
        ShowBoxOnUiThread(owner, text, title);
        return;
    }
    PassBoxHandOver();
    QMetaObject::invokeMethod(
        qApp,
        [&] {
            PassBoxHandOver(); // before anything of the caller's is read
            ShowBoxOnUiThread(owner, text, title);
            PassBoxHandOver();
        },
        Qt::BlockingQueuedConnection);
    PassBoxHandOver();
}

// While the application object is made, with a line to print should it fail: what Qt says is held back,
// to be said once it has started, and its fatal failure ends the process with that line alone.
struct Starting {
    struct Held {
        QtMsgType type;
        std::string category;
        QString text;
    };
    std::mutex lock;
    std::string cannotStart;
    std::vector<Held> held;
};
Starting* g_starting = nullptr;

void HoldWhileStarting(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    std::lock_guard guard(g_starting->lock);
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", g_starting->cannotStart.c_str());
        std::_Exit(1); // nothing of the program has started, and half a Qt must not be torn down
    }
    g_starting->held.push_back({type, context.category != nullptr ? context.category : "", text});
}

std::unique_ptr<QApplication> StartQt(int& argc, char** argv, std::string cannotStart)
{
    if (cannotStart.empty())
        return std::make_unique<QApplication>(argc, argv);
    Starting starting{.cannotStart = std::move(cannotStart)};
    g_starting = &starting;
    const QtMessageHandler previous = qInstallMessageHandler(HoldWhileStarting);
    auto app = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(previous);
    g_starting = nullptr;
    for (const Starting::Held& held : starting.held) {
        const QMessageLogContext context(nullptr, 0, nullptr, held.category.c_str());
        if (previous != nullptr)
            previous(held.type, context, held.text);
        else
            std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(held.type, context, held.text)));
    }
    return app;
}

} // namespace

Application::Application(int& argc, char** argv, std::string cannotStart) : app_(StartQt(argc, argv, std::move(cannotStart)))
{
    // The program keeps no settings, yet Qt's file dialog stores its history in the user's. A folder
    // inside a file can never be made, by anyone, so nothing is written and nothing is read back.
    for (const auto format : {QSettings::NativeFormat, QSettings::IniFormat}) {
        for (const auto scope : {QSettings::UserScope, QSettings::SystemScope})
            QSettings::setPath(format, scope, QStringLiteral("/dev/null"));
    }
    previous_ = InstallWindowServices({
        .messageBox = ShowMessageBoxFromAnyThread,
        .askToSave = AskToSaveOnUiThread,
    });
}

Application::~Application()
{
    InstallWindowServices(std::move(previous_));
}

void WaitForEvents()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void ProcessEventsUntil(const std::function<bool()>& done)
{
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

void PostQuit()
{
    if (auto* dispatcher = QAbstractEventDispatcher::instance(qApp->thread()))
        dispatcher->wakeUp();
}

void RunWithProgress(Dialog* owner, const std::string& title, const std::string& label,
                     const std::function<void(TaskProgress&)>& task)
{
    TaskProgress progress;
    std::atomic<bool> done = false;
    QEventLoop loop;
    std::thread worker([&] {
        task(progress);
        // The loop ends as soon as the task does, so that a short task costs no wait for the poll. The
        // wake-up is posted before `done` is set: once the window sees `done`, nothing here touches the
        // loop again.
        QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
        done.store(true);
    });
    {
        QProgressDialog dialog(QString::fromStdString(label), QStringLiteral("Cancel"), 0, 1000, owner);
        dialog.setWindowTitle(QString::fromStdString(title));
        dialog.setWindowModality(Qt::WindowModal);
        dialog.setMinimumDuration(300); // a short task finishes before any dialog flashes up
        dialog.setAutoClose(false);
        dialog.setAutoReset(false);
        QObject::connect(&dialog, &QProgressDialog::canceled, &dialog, [&] { progress.cancelled.store(true); });
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (done.load())
                loop.quit();
            else if (dialog.wasCanceled()) // by its button, Esc, or its close box
                progress.cancelled.store(true);
            else
                dialog.setValue(static_cast<int>(progress.fraction.load() * 1000));
        });
        poll.start(30);
        if (!done.load())
            loop.exec();
    }
    worker.join();
}

std::string CaseInsensitiveWildcard(const std::string& pattern)
{
    std::string wildcard;
    for (const char c : pattern) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalpha(byte) != 0) {
            wildcard += '[';
            wildcard += static_cast<char>(std::tolower(byte));
            wildcard += static_cast<char>(std::toupper(byte));
            wildcard += ']';
        } else {
            wildcard += c;
        }
    }
    return wildcard;
}

namespace {

QStringList NameFilters(const std::vector<FileFilter>& filters)
{
    QStringList nameFilters;
    for (const FileFilter& filter : filters)
        nameFilters << QString::fromStdString(filter.name + " (" + CaseInsensitiveWildcard(filter.pattern) + ")");
    return nameFilters;
}

// Qt's dialog lists no name that is not UTF-8 (it cannot turn it into text and back). A line under the
// list says how many of those the folder holds, so that a file missing from the list is no mystery.
void NoteUnlistedNames(QFileDialog& dialog, const std::vector<FileFilter>& filters)
{
    auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
    if (grid == nullptr)
        return;
    auto* note = new QLabel(&dialog);
    note->setObjectName("unlistedNames");
    note->setWordWrap(true);
    grid->addWidget(note, grid->rowCount(), 0, 1, grid->columnCount());
    const auto count = [filters](const QString& folder) {
        int unlisted = 0;
        std::error_code error;
        for (std::filesystem::directory_iterator entry(QFile::encodeName(folder).toStdString(), error), end;
             !error && entry != end; entry.increment(error)) {
            const std::string name = entry->path().filename().native();
            const bool shown = entry->is_directory(error) ||
                               std::ranges::any_of(filters, [&](const FileFilter& filter) {
                                   return std::ranges::any_of(QString::fromStdString(filter.pattern).split(u' ', Qt::SkipEmptyParts),
                                                              [&](const QString& pattern) {
                                                                  return ::fnmatch(pattern.toStdString().c_str(), name.c_str(), FNM_CASEFOLD) == 0;
                                                              });
                               });
            if (!IsUtf8(name) && shown)
                ++unlisted;
        }
        return unlisted;
    };
    const auto update = [note, count](const QString& folder) {
        const int unlisted = count(folder);
        note->setText(unlisted == 1 ? QStringLiteral("1 more here is not listed: its name is not UTF-8. Drop it on the window instead.")
                                    : QStringLiteral("%1 more here are not listed: their names are not UTF-8. Drop them on the window instead.").arg(unlisted));
        note->setVisible(unlisted > 0);
    };
    // The list's model hears of every folder shown, by the user or by the program.
    if (auto* model = dialog.findChild<QFileSystemModel*>())
        QObject::connect(model, &QFileSystemModel::rootPathChanged, note, update);
    update(dialog.directory().absolutePath());
}

} // namespace

std::optional<std::string> SaveFileDialog(Dialog* owner, const std::vector<FileFilter>& filters, SaveFileOption* option)
{
    const QStringList nameFilters = NameFilters(filters);
    // A name typed without a suffix takes the one of the chosen filter: "song" under FLAC is song.flac.
    auto suffixOf = [&](int index) {
        const std::string pattern = index >= 0 && index < static_cast<int>(filters.size()) ? filters[static_cast<std::size_t>(index)].pattern : "";
        const auto dot = pattern.rfind('.');
        return QString::fromStdString(dot == std::string::npos ? std::string() : pattern.substr(dot + 1));
    };
    QFileDialog dialog(owner);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::HideNameFilterDetails);
    dialog.setNameFilters(nameFilters);
    dialog.setDefaultSuffix(suffixOf(0));
    // The type list says when the choice changes, by the user or by the program; the dialog's own signal
    // speaks only for the user, and names the filter without its patterns.
    auto* types = dialog.findChild<QComboBox*>("fileTypeCombo");
    if (types != nullptr) {
        QObject::connect(types, &QComboBox::currentIndexChanged, &dialog,
                         [&](int index) { dialog.setDefaultSuffix(suffixOf(index)); });
    }
    // Our own dialog's layout is a grid: the box goes on a row of its own below the type list.
    QCheckBox* box = nullptr;
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()); grid != nullptr && option != nullptr) {
        box = new QCheckBox(QString::fromStdString(option->label), &dialog);
        box->setChecked(option->checked);
        box->setAccessibleName(QString::fromStdString(option->label).remove(QLatin1Char('&')));
        grid->addWidget(box, grid->rowCount(), 1, 1, grid->columnCount() - 1);
        auto follow = [box, option](int index) {
            const auto& applies = option->filters;
            box->setEnabled(applies.empty() || (index >= 0 && std::ranges::find(applies, static_cast<std::size_t>(index)) != applies.end()));
        };
        if (types != nullptr) {
            QObject::connect(types, &QComboBox::currentIndexChanged, box, follow);
            follow(types->currentIndex());
        }
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    if (box != nullptr)
        option->checked = box->isChecked();
    return QFile::encodeName(dialog.selectedFiles().constFirst()).toStdString();
}

std::optional<std::string> OpenFileDialog(Dialog* owner, const std::vector<FileFilter>& filters,
                                          const std::function<void(const std::string& path)>& selected)
{
    const QStringList nameFilters = NameFilters(filters);
    QFileDialog dialog(owner);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Our own dialog, so the filter matches the same way on every desktop; the list shows only the names.
    dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::HideNameFilterDetails);
    dialog.setNameFilters(nameFilters);
    NoteUnlistedNames(dialog, filters);
    if (selected) {
        QObject::connect(&dialog, &QFileDialog::currentChanged, &dialog, [&selected](const QString& path) {
            if (QFileInfo(path).isFile())
                selected(QFile::encodeName(path).toStdString());
        });
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return QFile::encodeName(dialog.selectedFiles().constFirst()).toStdString();
}

std::optional<std::string> OpenFolderDialog(Dialog* owner, const std::string& title)
{
    QFileDialog dialog(owner, QString::fromStdString(title));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::ShowDirsOnly);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return QFile::encodeName(dialog.selectedFiles().constFirst()).toStdString();
}

} // namespace platform
