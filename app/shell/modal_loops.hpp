#pragma once
// Every modal loop of the program, whoever opens it: a dialog shown with ShowModal (the dialog
// runner's, Brindle's questions and prompts, file choosers, message boxes) or a pop-up menu.
// One watcher sees each dialog as it opens, so the program can end them all when the session
// ends, and keeps every dialog read by its own title: wx makes a static text that precedes a
// window among its parent's children that window's label (its access key's target), and the
// main window's hidden notification label, holding the text last spoken, named its dialogs.
// GUI thread only.

namespace sm::modal_loops {

// Starts watching every dialog shown modally from now on; harmless twice.
void watch();

// Whether a modal loop runs: a dialog shown modally or a pop-up menu open.
bool any_open();

// Ends the innermost modal loop: an open pop-up menu closes without a choice; otherwise the
// innermost dialog ends as Cancel, Escape or its close box would end it. Outer loops are left
// to later calls, once the inner one has returned to them.
void end_innermost();

// While set, no dialog shows: ShowModal gives Cancel at once. For the session's end.
void refuse_new(bool refuse);

}  // namespace sm::modal_loops
