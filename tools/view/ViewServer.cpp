// The live view's endpoints.
#include "ViewServer.h"

#include <httplib.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "BoundedServer.h"
#include "FrameHistory.h"
#include "FrameSlot.h"
#include "ImageEncoding.h"
#include "LiveAcquisition.h"
#include "Page.h"
#include "PlanMemory.h"

namespace {

using namespace std::chrono_literals;

constexpr auto FRAME_WAIT = 1000ms;  // a frame request's longest wait
constexpr size_t MAX_BODY = 4096;    // settings and save requests are small JSON objects
constexpr int STATUS_NO_CONTENT = 204;
constexpr int STATUS_BAD_REQUEST = 400;
constexpr int STATUS_FORBIDDEN = 403;
constexpr int STATUS_UNSUPPORTED = 415;
constexpr int STATUS_FAILED = 500;

void Json(httplib::Response& response, const nlohmann::json& json, int status = 200) {
    response.status = status;
    response.set_content(json.dump(), "application/json");
}

void Error(httplib::Response& response, int status, const std::string& message) {
    Json(response, {{"error", message}}, status);
}

// A number parameter of the query, or `fallback` when absent; std::invalid_argument otherwise.
int64_t Parameter(const httplib::Request& request, const char* name, int64_t fallback) {
    if (!request.has_param(name)) return fallback;
    const std::string text = request.get_param_value(name);
    // How many characters stoll took: for "12x" it returns 12 but takes 2 of 3, and the comparison
    // below refuses it.
    size_t used = 0;
    int64_t value = 0;
    try {
        value = std::stoll(text, &used);
    } catch (const std::exception&) {
        // Text that is no number and one too large for 64 bits both throw; they end in the same
        // refusal as trailing characters.
        used = 0;
    }
    if (used == 0 || used != text.size()) {
        throw std::invalid_argument(std::string(name) + ": '" + text + "' is not a number");
    }
    return value;
}

// A POST's body as JSON: refused unless it says it is JSON (a page elsewhere in the browser
// cannot send that without the browser asking this server first, which it never allows).
std::optional<nlohmann::json> JsonBody(const httplib::Request& request,
                                       httplib::Response& response) {
    const std::string type = request.get_header_value("Content-Type");
    // Tests the beginning only, so "application/json; charset=utf-8" passes as well.
    if (type.rfind("application/json", 0) != 0) {
        Error(response, STATUS_UNSUPPORTED, "the body must be application/json");
        return std::nullopt;
    }
    // The last argument turns parse exceptions off; malformed text comes back as a discarded value
    // instead.
    nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    if (body.is_discarded()) {
        Error(response, STATUS_BAD_REQUEST, "the body is no JSON");
        return std::nullopt;
    }
    return body;
}

}  // namespace

// A header, when present, decides alone: the query's token is not looked at even if the header's
// is wrong.
std::string PresentedToken(const httplib::Request& request) {
    if (request.has_header("X-Ostrel-Token")) return request.get_header_value("X-Ostrel-Token");
    return request.get_param_value("token");
}

ViewServer::ViewServer(ViewParts parts, AccessRule rule, ConnectionRules connections)
    : parts_(parts), rule_(std::move(rule)), server_(std::make_unique<BoundedServer>(connections)) {
    server_->set_payload_max_length(MAX_BODY);
    // Sent with each response. The content policy admits only what this server itself serves, so
    // script or style written inline in the page would not run; they have to stay in files of
    // their own.
    server_->set_default_headers({{"Cache-Control", "no-store"},
                                  {"X-Content-Type-Options", "nosniff"},
                                  {"X-Frame-Options", "DENY"},
                                  {"Content-Security-Policy", "default-src 'self'"}});
    Routes();
}

ViewServer::~ViewServer() {
    Stop();
}

int ViewServer::Bind(const std::string& address, int port) {
    const int bound = server_->Bind(address, port);
    if (bound <= 0) {
        throw std::runtime_error("cannot listen on " + address + " port " + std::to_string(port));
    }
    return bound;
}

bool ViewServer::Listen() {
    return server_->Serve();
}

void ViewServer::Stop() {
    // Closed before the server stops, as handlers of /frame may be waiting in the slot for up to
    // FRAME_WAIT.
    parts_.frames.Close();
    server_->Stop();
}

void ViewServer::Routes() {
    // Unhandled lets the request go on to its route; Handled ends it with the 403 already written.
    server_->SetGate([this](const httplib::Request& request, httplib::Response& response) {
        if (rule_.Allows(request.remote_addr, request.get_header_value("Host"),
                         PresentedToken(request))) {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        Error(response, STATUS_FORBIDDEN,
              "this view serves other machines only with the token it printed when it started");
        return httplib::Server::HandlerResponse::Handled;
    });
    for (const PageFile& file : PageFiles()) {
        // The index is served at "/" only, by a handler that may rewrite it; the other files go
        // out as they are. Handlers keep a copy of the PageFile, which holds views, so the
        // embedded text must outlive the server.
        if (file.path == "/index.html") {
            server_->Get(
                "/", [this, file](const httplib::Request& request, httplib::Response& response) {
                    Index(file, request, response);
                });
            continue;
        }
        server_->Get(std::string(file.path), [file](const httplib::Request&,
                                                    httplib::Response& response) {
            response.set_content(file.content.data(), file.content.size(), std::string(file.type));
        });
    }
    server_->Get("/frame", [this](const httplib::Request& request, httplib::Response& response) {
        Frame(request, response);
    });
    server_->Get("/status", [this](const httplib::Request&, httplib::Response& response) {
        Json(response, parts_.acquisition.Status());
    });
    server_->Post("/settings",
                  [this](const httplib::Request& request, httplib::Response& response) {
                      Settings(request, response);
                  });
    server_->Post("/save", [this](const httplib::Request& request, httplib::Response& response) {
        Save(request, response);
    });
}

// The page as it is, or for a request from another machine with the links to its script and
// style carrying the token (the browser fetches those without the page's header).
void ViewServer::Index(const PageFile& file, const httplib::Request& request,
                       httplib::Response& response) {
    std::string page(file.content);
    const std::string token = PresentedToken(request);
    // The token goes into the page only when it matches the rule's, and never when the rule has
    // none.
    if (!rule_.Token().empty() && SameToken(token, rule_.Token())) {
        // The closing quote is part of the search text, so the token lands just before it:
        // /view.js" becomes /view.js?token=abc" for the token abc. Only the first occurrence of
        // each link changes.
        for (const std::string link : {"/view.js\"", "/view.css\""}) {
            const size_t at = page.find(link);
            if (at != std::string::npos) page.insert(at + link.size() - 1, "?token=" + token);
        }
    }
    response.set_content(page, std::string(file.type));
}

void ViewServer::Frame(const httplib::Request& request, httplib::Response& response) {
    int64_t after = 0, firing = 0;
    try {
        // Frames count from 0, so the default of -1 lies before the first.
        after = Parameter(request, "after", -1);
        firing = Parameter(request, "firing", 0);
    } catch (const std::invalid_argument& e) {
        return Error(response, STATUS_BAD_REQUEST, e.what());
    }
    const std::shared_ptr<const LiveFrame> frame = parts_.frames.WaitNewer(after, FRAME_WAIT);
    // No frame came in time: an answer without a body, not an error, so the page can simply ask
    // again.
    if (frame == nullptr) {
        response.status = STATUS_NO_CONTENT;
        return;
    }
    // Checked only now because the limit belongs to the frame: new angles change the number of
    // firings. With 5 firings, 0 to 4 are accepted, and the cast below cannot lose anything.
    if (firing < 0 || firing >= frame->firings) {
        return Error(response, STATUS_BAD_REQUEST,
                     "firing: '" + std::to_string(firing) + "' is not a number from 0 to " +
                         std::to_string(frame->firings - 1));
    }
    const auto chosen = static_cast<uint32_t>(firing);
    // Description and data travel in one response, so they are sure to belong to the same frame.
    response.set_header("X-Frame", Describe(*frame, chosen).dump());
    response.set_content(EncodeFrame(*frame, chosen), "application/octet-stream");
}

void ViewServer::Settings(const httplib::Request& request, httplib::Response& response) {
    const std::optional<nlohmann::json> body = JsonBody(request, response);
    if (!body) return;
    try {
        Json(response, parts_.acquisition.Change(*body));
    } catch (const OverBudget& e) {
        Json(response,
             {{"error", e.what()},
              {"neededMB", Megabytes(e.Needed())},
              {"budgetMB", e.Budget() / MB}},
             STATUS_BAD_REQUEST);
    } catch (const std::invalid_argument& e) {
        Error(response, STATUS_BAD_REQUEST, e.what());
    }
}

void ViewServer::Save(const httplib::Request& request, httplib::Response& response) {
    const std::optional<nlohmann::json> body = JsonBody(request, response);
    if (!body) return;
    // value() throws on anything but an object, so other bodies become null here and fail the next
    // test like a missing field.
    const nlohmann::json frames =
        body->is_object() ? body->value("frames", nlohmann::json()) : nlohmann::json();
    // The parser stores whole numbers from 0 up as unsigned, so -1, 2.5 and "5" are all refused.
    if (!frames.is_number_unsigned()) {
        return Error(response, STATUS_BAD_REQUEST, "frames: a number of frames to save");
    }
    try {
        const SavedRecording saved = parts_.history.Save(frames.get<size_t>());
        Json(response, {{"file", saved.path}, {"frames", saved.frames}});
    } catch (const std::invalid_argument& e) {
        // An invalid_argument from the history counts as the request's fault and gives 400; any
        // other exception gives 500. The narrower type must be caught first.
        Error(response, STATUS_BAD_REQUEST, e.what());
    } catch (const std::exception& e) {
        Error(response, STATUS_FAILED, e.what());
    }
}
