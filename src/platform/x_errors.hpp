#pragma once
// X protocol errors never end the program. Xlib's own handler exits on any
// error, and one comes whenever another program's window goes away while the
// editor speaks to it: a client that asks for the clipboard and quits before
// the answer, a drag source that disappears mid-drop. The toolkit sets a
// handler of its own around its requests and then puts back Xlib's default
// (null), so ours is kept in force by standing in for null wherever it is
// asked for; a handler set for a while, the toolkit's included, still sees
// the errors of its own requests.

namespace brelva::platform {

// Puts the program's handler in place; from then on it logs each error and
// the program goes on. Called once the toolkit has started.
void keep_x_errors_non_fatal();

// How many X errors the handler has logged since the program started.
unsigned long x_errors_logged();

}  // namespace brelva::platform
