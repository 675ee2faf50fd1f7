#pragma once
// The shared records of a render job, its plan and its results.
#include "types/plan.hpp"          // IWYU pragma: export
#include "types/render_job.hpp"    // IWYU pragma: export
#include "types/results.hpp"       // IWYU pragma: export
#include "types/text_overlay.hpp"  // IWYU pragma: export
