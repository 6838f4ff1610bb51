#pragma once
// libmodbus waits on a serial port with select(), and glibc aborts the
// process when select() is given a descriptor of FD_SETSIZE (1024) or more. A
// program that holds that many files (a gateway with a thousand TCP devices
// and their day files) keeps a few low descriptors aside at start, and a
// serial port that opens above the limit moves into one of them. With no
// slot free the open fails (NoLowDescriptor) instead of the process dying.

namespace device {

// Descriptors from this number on cannot be handed to select().
int SelectLimit();

// Keeps up to `count` more descriptors below the limit aside, as placeholders
// on /dev/null; call before the program opens its many files. Returns how many
// were kept (fewer when the low numbers are taken already).
int ReserveLowDescriptors(int count);

// Slots kept aside and not holding a port.
int FreeLowDescriptors();

// `fd` when it is below the limit. Otherwise moves the open file into a free
// slot and closes `fd`: the slot, or -1 with `fd` left open when none is free.
// The lock and exclusive mode belong to the open file and stay with it.
int MoveBelowSelectLimit(int fd);

// The descriptor to close instead of `fd`: a slot gets its placeholder back
// and the open file goes on in a new descriptor returned here, so that no
// other thread takes the slot's number in between. `fd` itself for any other.
int ReturnLowDescriptor(int fd);

}  // namespace device
