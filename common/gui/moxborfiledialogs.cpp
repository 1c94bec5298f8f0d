/*
 * Builds a FileDialogSetup from a folder, an extension and the current file, then runs it in one
 * of three ways: through a test hook, as a logged no-op when boxes are disabled, or as a modal
 * QFileDialog. PromptOpenFile and PromptSaveFile differ only in the Save flag they pass to
 * MakeFileDialogSetup. RunFileDialog writes chosenPath only when it returns true. The hook is one
 * process-wide value, so setting or clearing it affects every later dialog.
 */
#include "common/gui/moxborfiledialogs.h"

#include <QFileDialog>
#include <atomic>

#include "common/core/fileutil.h"
#include "common/core/moxerrorlog.h"
#include "common/gui/nestedloop.h"
#include "platform/naming.h"
#include "platform/paths.h"

namespace {

// Null means the real dialog is shown; it is atomic so that setting it and reading it from
// different threads is well defined.
constinit std::atomic<FileDialogHook> DialogHook{nullptr};

bool RunFileDialog(QWidget* owner, const FileDialogSetup& setup, std::string& chosenPath)
{
    // The hook is asked before the boxes-disabled check, so a test gets its answer even with boxes
    // turned off.
    if (FileDialogHook hook = DialogHook.load())
        return hook(setup, chosenPath);
    if (platform::BoxesDisabled()) {
        LogMessage("FILE DIALOG NOT SHOWN [" + setup.Title + "] " + setup.Filter, 0);
        return false;
    }
    QFileDialog dialog(owner, QString::fromStdString(setup.Title), QString::fromStdString(setup.InitialFolder));
    dialog.setAcceptMode(setup.Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Opening accepts only an existing file; saving accepts any name, new or existing.
    dialog.setFileMode(setup.Save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    // The operator's choice of an existing name is not questioned: saving over a file is how a
    // setup or record is updated, and callers do not expect a second question.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    dialog.setNameFilter(QString::fromStdString(QtNameFilter(setup)));
    // Qt appends this suffix when a typed name has none, so "run" becomes "run.rssi".
    dialog.setDefaultSuffix(QString::fromStdString(setup.DefaultExtension));
    if (!setup.ProposedName.empty())
        dialog.selectFile(QString::fromStdString(setup.ProposedName));
    if (ExecModal(dialog) != QDialog::Accepted)
        return false;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty())
        return false;
    // Only the first selection is taken; each earlier false return leaves chosenPath untouched.
    chosenPath = files.first().toStdString();
    return true;
}

}  // namespace

FileDialogSetup MakeFileDialogSetup(bool save, const std::string& folder, const std::string& extension,
                                    const std::string& currentFile)
{
    FileDialogSetup setup;
    setup.Save = save;
    setup.Title = save ? "Save File" : "Open File";
    setup.InitialFolder = platform::MapPath(folder);
    // Everything after the first dot is the extension, so "*.rssi", ".rssi" and "rssi" all give
    // "rssi".
    const size_t dot = extension.find('.');
    setup.DefaultExtension = dot == std::string::npos ? extension : extension.substr(dot + 1);
    setup.Filter = "File Type (*." + setup.DefaultExtension + ")|*." + setup.DefaultExtension;
    setup.ProposedName = GetFileBaseName(currentFile);
    return setup;
}

std::string QtNameFilter(const FileDialogSetup& setup)
{
    // Qt reads the pattern from the parentheses, so no extension gives "(*)", which matches every
    // file.
    if (setup.DefaultExtension.empty())
        return "File Type (*)";
    return "File Type (*." + setup.DefaultExtension + ")";
}

bool PromptOpenFile(QWidget* owner, const std::string& folder, const std::string& extension,
                    const std::string& currentFile, std::string& chosenPath)
{
    return RunFileDialog(owner, MakeFileDialogSetup(false, folder, extension, currentFile), chosenPath);
}

bool PromptSaveFile(QWidget* owner, const std::string& folder, const std::string& extension,
                    const std::string& currentFile, std::string& chosenPath)
{
    return RunFileDialog(owner, MakeFileDialogSetup(true, folder, extension, currentFile), chosenPath);
}

void SetFileDialogHook(FileDialogHook hook) { DialogHook.store(hook); }
