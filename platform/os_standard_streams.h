// Standard input, output and error as descriptors 0, 1 and 2, whatever the
// programme was started with.
//
// A process started with one of them closed would hand that number to the
// next file it opens: the adapter's port could become "standard output", and
// the banner would go down the serial line. Called first thing in main, this
// puts the null device on every one of them that is closed.
#pragma once

// Returns how many of the three were closed and now lead to the null
// device; -1 when one of them could not be filled (nothing else is done
// then). A no-op (0) where the system keeps its standard streams apart from
// the files a programme opens.
int os_keep_standard_streams();

// Whether standard output is a terminal (on Windows, a console).
bool os_stdout_is_terminal();

// The width in columns of the terminal standard output is on; 0 when it is
// none or does not say.
int os_stdout_columns();

// Makes the terminal on standard output take ANSI cursor movement (on
// Windows, the console's virtual terminal processing; elsewhere terminals
// take it as they are). False when standard output is no terminal or the
// console cannot take it.
bool os_stdout_takes_cursor_movement();
