#pragma once
// All tracker records.

#include "quarnet/models/activity.hpp"
#include "quarnet/models/article.hpp"
#include "quarnet/models/comment.hpp"
#include "quarnet/models/inspect.hpp"
#include "quarnet/models/issue.hpp"
#include "quarnet/models/link.hpp"
#include "quarnet/models/project.hpp"
#include "quarnet/models/sprint.hpp"
#include "quarnet/models/user.hpp"
#include "quarnet/models/work_item.hpp"
