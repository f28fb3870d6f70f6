#pragma once
// With TARNWICK_REPORT_SHOWN set in the environment, the program writes a
// line to standard error when its first browser window has been exposed and
// painted ("tarnwick: window shown"), and one when that window's active pane
// has listed its folder and painted the rows ("tarnwick: rows shown <n>"):
// the moments a benchmark waits for from outside the process. After that,
// every folder entered writes "tarnwick: rows painted <n> at <ns>" when a
// file table first paints its rows (CLOCK_MONOTONIC nanoseconds, taken in
// the paint, before it reaches the screen). Without the variable it does
// nothing.
//
// Thread: main thread.

namespace tarnwick::app::ShownReport {

// Watches for the first window from now on, when the variable is set.
void installIfAsked();

} // namespace tarnwick::app::ShownReport
