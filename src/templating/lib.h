// Rendering in one include: the options records, the built-in templates and the render entry
// points.
#pragma once

#include "templating/options.h"
#include "templating/render.h"
#include "templating/templates.h"
