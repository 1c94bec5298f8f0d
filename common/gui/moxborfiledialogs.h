// Open and save file dialogs with a one-extension filter. The chosen path is returned as the
// dialog gives it (this platform's form), never upper-cased: names are case-sensitive here.
#pragma once

#include <string>

class QWidget;

// What the dialog is set up with, without a screen.
struct FileDialogSetup {
    bool Save = false;
    std::string Title;            // "Open File" or "Save File"
    std::string InitialFolder;    // the start folder in this platform's form
    std::string DefaultExtension; // "rssi" for "*.rssi" and ".rssi" alike
    std::string Filter;           // "File Type (*.rssi)|*.rssi"
    std::string ProposedName;     // the current file's name without folder and extension
};

FileDialogSetup MakeFileDialogSetup(bool save, const std::string& folder, const std::string& extension,
                                    const std::string& currentFile);
// The filter in the window library's form: the description, which carries the pattern.
std::string QtNameFilter(const FileDialogSetup& setup);

// True when the operator confirmed; chosenPath then holds the path. A cancelled dialog leaves
// chosenPath alone. Under QM48_NO_BOXES=1 no dialog is shown and the result is false, unless a
// test installed its own answer with SetFileDialogHook.
bool PromptOpenFile(QWidget* owner, const std::string& folder, const std::string& extension,
                    const std::string& currentFile, std::string& chosenPath);
bool PromptSaveFile(QWidget* owner, const std::string& folder, const std::string& extension,
                    const std::string& currentFile, std::string& chosenPath);

using FileDialogHook = bool (*)(const FileDialogSetup& setup, std::string& chosenPath);
void SetFileDialogHook(FileDialogHook hook);   // null shows the dialogs again
