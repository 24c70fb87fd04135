#pragma once

// The live view's HTTP server (cpp-httplib): the page and its scripts, embedded in the program,
// and what the page asks for:
//   GET  /frame?after=N&firing=F  the first frame newer than N (waits up to a second; 204 when
//                                 none came), the image and firing F's channel data, described in
//                                 the X-Frame header (JSON)
//   GET  /status                  settings in force and asked for, rates, overflows, health
//   POST /settings                JSON {depth, angles, maxAngle, tgc, frozen}, any of them; 400
//                                 for settings refused, with neededMB and budgetMB for a
//                                 sequence over the memory budget
//   POST /save                    JSON {frames}: the last frames as a recording
// Every request passes the access rule first (403 when it does not). Connections are bounded
// per peer and in time (BoundedServer.h).

#include <memory>
#include <string>

#include "AccessRule.h"
#include "ConnectionLimit.h"
#include "Page.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

class BoundedServer;

class LiveAcquisition;
class FrameSlot;
class FrameHistory;

struct ViewParts {
    LiveAcquisition& acquisition;
    FrameSlot& frames;
    FrameHistory& history;
};

class ViewServer {
public:
    ViewServer(ViewParts parts, AccessRule rule, ConnectionRules connections = {});
    ~ViewServer();
    ViewServer(const ViewServer&) = delete;
    ViewServer& operator=(const ViewServer&) = delete;

    // Binds to `address` and `port` (0: a free port) and returns the port. std::runtime_error
    // "cannot listen on ADDRESS port PORT" when the socket cannot be bound.
    int Bind(const std::string& address, int port);
    // Serves until Stop; returns false when it could not.
    bool Listen();
    // Ends Listen; waiting frame requests return at once. From any thread.
    void Stop();

private:
    void Routes();
    void Index(const PageFile& file, const httplib::Request& request, httplib::Response& response);
    void Frame(const httplib::Request& request, httplib::Response& response);
    void Settings(const httplib::Request& request, httplib::Response& response);
    void Save(const httplib::Request& request, httplib::Response& response);

    ViewParts parts_;
    AccessRule rule_;
    std::unique_ptr<BoundedServer> server_;
};

// The token a request carries: the X-Ostrel-Token header, else the query's token parameter.
std::string PresentedToken(const httplib::Request& request);
