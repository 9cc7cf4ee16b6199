// The helpers of the message, tool and document conversions: JSON texts for prompts
// (templating/json_text.h), special-token escaping (templating/escape.h), the tool-call numbering
// (chat/render_ids.h), citation tags (templating/citation_text.h), the message conversion
// (templating/messages.h), the Liquid-path tools and documents (templating/tools_documents.h) and
// the Jinja reshaping (templating/jinja_conversion.h). Include the part you need, or this header
// for all.
#pragma once

#include "chat/render_ids.h"
#include "templating/citation_text.h"
#include "templating/escape.h"
#include "templating/jinja_conversion.h"
#include "templating/json_text.h"
#include "templating/messages.h"
#include "templating/tools_documents.h"
