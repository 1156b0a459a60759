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
