// What the operator's eight /task routes do, and the JSON of a task. The
// server's doors read the request (loopback and browser checks, the query
// parameters) and send the answer; these functions decide it.
//
// Each route takes ChatMutex for its lookup and change and lets it go
// before it returns; the task file is written after the release and before
// the return (harness_hold.h), and the door sends the answer after that.
// A refusal changes nothing and saves nothing.
#pragma once

#include <string>
#include <vector>

#include "worklanes/harness_task.h"

struct TaskRouteAnswer {
  const char* status = "200 OK";  // "200 OK", "400 Bad Request", "404 Not Found", "409 Conflict"
  std::string body;               // JSON
};

// {"title","desc","keywords","status","notes"}, texts as JSON strings.
std::string StepJson(const HarnessStep& step);

// {"name","goal","state","paused","meistro","nprog","nrev","cur","coder",
// "reviewer","progs","revs","steps"} and, with events, "events" as
// [{"ts":<ms>,"text":...}]; coder and reviewer only while running. Valid
// UTF-8 whatever the task holds; an event whose time is not a number shows
// "ts":0. Caller holds ChatMutex for a task of the table.
std::string HarnessTaskJson(const HarnessTask& task, bool withEvents);

// The text cut at every ",", each piece trimmed, empty pieces dropped.
std::vector<std::string> ParseSlotList(const std::string& text);

// GET /task/list: {"ok":true,"tasks":[short task JSON, by name]}.
TaskRouteAnswer TaskListRoute();
// GET /task/get?name=: the task with its events, or 404.
TaskRouteAnswer TaskGetRoute(const std::string& name);
// GET /task/roster: every chat name joined to a channel or reading one by
// long poll, once each, in byte order.
TaskRouteAnswer TaskRosterRoute();

// POST /task/create. The parameters as decoded from the query; the body's
// first line is the goal, the rest seed steps.
struct TaskCreateRequest {
  std::string name;
  std::string nprog;
  std::string nrev;
  std::string meistro;
  std::string body;
};
TaskRouteAnswer TaskCreateRoute(const TaskCreateRequest& request);
// POST /task/assign?name=&progs=&revs=
TaskRouteAnswer TaskAssignRoute(const std::string& name, const std::string& progs, const std::string& revs);
// POST /task/start?name=
TaskRouteAnswer TaskStartRoute(const std::string& name);
// POST /task/pause?name=
TaskRouteAnswer TaskPauseRoute(const std::string& name);
// POST /task/delete?name=
TaskRouteAnswer TaskDeleteRoute(const std::string& name);
