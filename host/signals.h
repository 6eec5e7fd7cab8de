// SIGTERM, SIGINT, SIGHUP and SIGQUIT end the run as a normal end does: the
// front-ends shut down on the machine's thread (pty links removed, the
// terminal restored and its last text screen printed), and the status is
// 128 plus the signal's number. A signal the program was started to
// ignore (nohup) stays ignored.
#pragma once

namespace pc {
class Machine;
}

namespace host {

// Blocks the four signals in this thread and in every thread it starts
// from now on, and takes them on a thread of its own. Call it before any
// other thread exists.
void HandleEndSignals(pc::Machine& machine);

}  // namespace host
