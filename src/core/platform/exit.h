#pragma once

namespace korvane {

/// Has `wind_up` called when the process exits, before anything static that exists by now is destroyed. If it returns
/// false, the process ends there and then, with the status it was exiting with.
void on_process_exit(bool (*wind_up)());

}  // namespace korvane
