// Modal runs and shut-down. A handler that may spin a nested event loop (modal dialog, message
// box, an event pump) raises the depth counter while it runs; a shut-down that arrives then
// ends the modal runs and leaves its clean-up to the outermost handler, so no object whose
// operation is still on the stack is freed under it. Every modal run goes through ExecModal,
// which re-checks ProgramEnding after exec() returns.
#pragma once

class QDialog;

// Raises the depth counter for its lifetime.
class NestedLoopScope {
public:
    NestedLoopScope();
    ~NestedLoopScope();
    NestedLoopScope(const NestedLoopScope&) = delete;
    NestedLoopScope& operator=(const NestedLoopScope&) = delete;
};

// How many nested loops are running now (0 in the main loop); the main window reads it to
// decide whether a shut-down may clean up at once.
int NestedLoopDepth();

// Runs dialog.exec() inside a NestedLoopScope. Rejected (0) without showing anything when the
// program is already ending, and Rejected when it started ending while the dialog ran, so the
// caller treats the run as cancelled.
int ExecModal(QDialog& dialog);

// Ends every modal run in progress (innermost first) with the Rejected result. The first step
// of a shut-down that arrives inside a nested loop.
void EndModalRuns();

// The process is ending (a termination signal): every modal run ends now, and every later
// ExecModal returns Rejected without showing anything, so the boxes the rest of a start-up stage
// shows (a library load goes on to its end) no longer wait for a click. The mark is kept on the
// QApplication, which the driver library's own copy of this code sees as well; it is never
// taken back.
void EndModalRunsForShutdown();
bool ShutdownUnderWay();
