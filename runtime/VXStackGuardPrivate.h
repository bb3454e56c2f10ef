#pragma once
// Recursive walks over patch graphs (pulls, activation) go one level per linked patch. A graph deep
// enough to exhaust the running thread's stack (a hostile or runaway file) must fail cleanly instead
// of crashing the host: walks ask this before going one level deeper.

// True when less than a safety reserve of the calling thread's stack is left.
bool VXStackIsNearlyExhausted();
