// The standard streams seen as a terminal: progress lines are drawn only where a person watches,
// and cut to the terminal's width. Any thread.
#pragma once

namespace vornak {

enum class StdStream { Out, Err };

// True when the stream is a terminal (not a file or a pipe).
bool IsTerminal(StdStream s);

// The width of the terminal behind the stream in columns, or 0 when it is not a terminal or
// does not say.
int TerminalColumns(StdStream s);

}  // namespace vornak
