/*
 * Signs a user in: it checks a token against the tracker and stores it with the base URL in a
 * configuration. The URL is normalized first, since the request, the derived instance name and the
 * saved configuration all use it. The token is then read and sent to the tracker, and the store is
 * touched once the answer has been accepted. A rejected token therefore leaves no configuration
 * and no default pointer behind.
 */
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/text.hpp"
#include "lundra/instances.hpp"
#include "net/http_client.hpp"
#include "net/status.hpp"
#include "qorm/commands/auth/auth.hpp"
#include "qorm/presentation/output.hpp"

namespace qorm::commands::auth::login {
namespace {

// The --instance value, trimmed; blanks only count as absent.
std::optional<std::string> explicit_instance(ConfigChoice choice) {
    if (!choice.instance) return std::nullopt;
    const std::string_view trimmed = base::text::trim(*choice.instance);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// The token is built from the trimmed answer before the answer is wiped; swapping these two steps
// would lose it. An empty answer is passed on as an empty token, which run refuses.
base::Secret read_token(const Context& ctx) {
    std::string answer = base::with_context("read token from stdin", [&] { return ctx.prompt_hidden("API token: "); });
    base::Secret token(base::text::trim(answer));
    base::wipe(answer);
    return token;
}

}  // namespace

const base::json::RecordSpec& json_record(const Me*) {
    using enum base::json::ReadRule;
    using enum base::json::WriteRule;
    using base::json::field;
    static const auto spec = base::json::record<Me>("Me", {
                                                              field<&Me::login>("login", required, always),
                                                              field<&Me::full_name>("fullName", optional, omitted_when_absent),
                                                          });
    return spec;
}

// Drops every trailing slash, so that appending "/api/..." yields a single one: " host/yt// "
// becomes "host/yt". Text made of slashes alone becomes empty.
std::string normalize_base_url(std::string_view text) {
    std::string_view url = base::text::trim(text);
    while (url.ends_with('/')) url.remove_suffix(1);
    return std::string(url);
}

// The URL and token are held by reference across the suspension, so the caller must keep them
// alive until the result is ready; run does so by awaiting it directly on its own locals.
boost::asio::awaitable<Me> verify_token(const Context& ctx, const std::string& base_url, const base::Secret& token) {
    const std::string url = fmt::format("{}/api/users/me?fields=login,fullName", base_url);
    net::Request request;
    request.url = url;
    request.headers = {
        {"Authorization", fmt::format("Bearer {}", token.expose()), true},
        {"Accept", "application/json", false},
    };
    std::optional<net::Response> response;
    std::uint16_t status = 0;
    // Keeps a body failure for later, because the status is judged first: a 401 whose body was
    // lost is still reported as a rejected token.
    std::exception_ptr body_failure;
    try {
        net::HttpClient http(ctx.io);
        response = co_await http.send(std::move(request));
        status = response->status;
    } catch (const net::BodyError& error) {
        // The status arrived; what the body's loss means depends on it.
        status = error.status();
        body_failure = std::current_exception();
    } catch (...) {
        base::rethrow_with_context(fmt::format("GET {}", url));
    }

    if (status == 401 || status == 403) {
        throw base::Error(
            fmt::format("token rejected by {} (HTTP {}); not saved", base_url, net::status_text(status)));
    }
    if (status >= 200 && status < 300) {
        // With a 2xx status the body is needed, so a lost one is rethrown here under the same
        // context as a parse error. Past that check response is set, which makes the dereference
        // valid.
        co_return base::with_context_lazy(presentation::contexts::parse_response(url), [&] {
            if (body_failure) std::rethrow_exception(body_failure);
            return base::json::read_text<Me>(response->body);
        });
    }
    // No response object exists when the body was lost, for example on a 500; the error then
    // carries the status and an empty body text.
    const std::string body = response ? base::text::from_utf8_lossy(response->body) : std::string();
    throw base::Error(
        fmt::format("unexpected response from {} (HTTP {}): {}", base_url, net::status_text(status), body));
}

// Chooses where the credentials go. An explicit config path wins and never touches the instance
// store or the default pointer. Otherwise the name comes from --instance or, failing that, from
// the base URL. Existing settings are loaded, so that run replaces just the URL and token and
// keeps the rest.
Target prepare_target(const Context& ctx, ConfigChoice choice, const std::string& base_url) {
    if (choice.config) {
        return Target{lundra::Config::load_or_default(*choice.config), lundra::ConfigSource::file(*choice.config),
                      *choice.config, false};
    }
    const lundra::instances::Instances store = ctx.instances();
    std::string name;
    if (auto given = explicit_instance(choice)) {
        name = std::move(*given);
    } else {
        name = base::with_context("could not derive instance name from --base-url; pass --instance <name> explicitly",
                                  [&] { return lundra::instances::derive_instance_from_url(base_url); });
    }
    std::filesystem::path path = store.instance_path(name);
    lundra::Config config = lundra::Config::load_or_default(path);
    bool became_default = false;
    // Written only when no default is set, so a later login does not take the default over. It
    // follows the load, so a configuration that fails to load leaves the pointer unset.
    if (!store.read_default_pointer()) {
        store.write_default_pointer(name);
        became_default = true;
    }
    return Target{std::move(config), lundra::ConfigSource::instance(std::move(name)), std::move(path), became_default};
}

boost::asio::awaitable<void> run(const Context& ctx, std::string base_url_arg, ConfigChoice choice) {
    const std::string base_url = normalize_base_url(base_url_arg);
    // Checked before the prompt, so that a name that `auth use` and `auth
    // logout` would refuse never costs a token and never becomes an instance.
    if (!choice.config) {
        if (const auto name = explicit_instance(choice)) lundra::instances::validate_instance_name(*name);
    }
    base::Secret token = read_token(ctx);
    if (token.empty()) throw base::Error("token is empty");

    const Me me = co_await verify_token(ctx, base_url, token);

    Target target = prepare_target(ctx, choice, base_url);
    target.config.url = base_url;
    target.config.token = std::move(token);
    target.config.save(target.path);

    ctx.out.println("Authenticated as {} on {}", display_user(me.login, me.full_name.value_or("")), base_url);
    ctx.out.println("Saved credentials to {}", target.source.label());
    // became_default can be true only on the named-instance path of prepare_target, and the
    // std::get of Instance below relies on that.
    if (target.became_default) {
        ctx.out.println("Set default instance to '{}'", std::get<lundra::ConfigSource::Instance>(target.source.where).name);
    }
}

}  // namespace qorm::commands::auth::login
