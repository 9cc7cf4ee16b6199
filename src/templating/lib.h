// Rendering in one include: the options records, the built-in templates, the render entry points
// and the render plans.
#pragma once

#include "templating/options.h"
#include "templating/render.h"
#include "templating/render_plan.h"
#include "templating/templates.h"
