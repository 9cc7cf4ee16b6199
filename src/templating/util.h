// The helpers of the message, tool and document conversions: JSON texts for prompts
// (templating/json_text.h), special-token escaping (templating/escape.h) and the tool-call
// numbering (templating/render_ids.h). Include the part you need, or this header for all.
#pragma once

#include "templating/escape.h"
#include "templating/json_text.h"
#include "templating/render_ids.h"
