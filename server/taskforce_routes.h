// The taskforce routes: POST /taskforce/prepare, /split, /atomic, /agree,
// /approve, /green and GET /taskforce/status. Every one is loopback-only
// under the browser rule (the route table checks that); parameters come
// from the query text, for POST too, and only prepare reads the body (the
// goal). A meistro, agreeing bot or worker name that is not a bot name is
// answered 400 "bad name" and changes nothing, as is a prepare without a
// task name (400 "task required"). POST /taskforce/approve is the
// operator's approval: the route table lets only the operator's proof in
// (OperatorProofRefusal, the proof the chat's taskforce:approve asks).
#pragma once

#include "server/http_answer.h"
#include "server/http_request.h"

HttpAnswer HandleTaskforceStatus(const HttpRequest& request);
HttpAnswer HandleTaskforcePrepare(const HttpRequest& request);
HttpAnswer HandleTaskforceSplit(const HttpRequest& request);
HttpAnswer HandleTaskforceAtomic(const HttpRequest& request);
HttpAnswer HandleTaskforceAgree(const HttpRequest& request);
HttpAnswer HandleTaskforceApprove(const HttpRequest& request);
HttpAnswer HandleTaskforceGreen(const HttpRequest& request);
