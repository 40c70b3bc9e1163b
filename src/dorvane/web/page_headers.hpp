#pragma once
// Headers that keep the front's answers out of caches and frames: the
// enrolment and recovery-code pages show secrets, token answers carry
// credentials, and the consent page must not be framed by another site.

#include "net/server/router.hpp"

namespace dorvane::web {

/// On every HTML answer: `Cache-Control: no-store`, `X-Frame-Options: DENY`
/// and `Content-Security-Policy: frame-ancestors 'none'`.
net::server::Layer html_page_headers();

/// On every answer: `Cache-Control: no-store`.
net::server::Layer no_store();

}  // namespace dorvane::web
