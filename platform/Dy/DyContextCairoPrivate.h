#pragma once
// Internal: lets a higher layer draw with cairo into a context as one drawing operation.
#include <functional>

#include "platform/Dy/DyContext.h"

// Runs `draw` with the context's cairo_t (passed as void*) in user space, the fill colour set as
// the source and an empty path; the cairo state is restored afterwards and the caller's bytes are
// brought up to date. Does nothing for a null context.
void dyContextDrawWithCairo(DyContext* context, const std::function<void(void* cairoContext)>& draw);
