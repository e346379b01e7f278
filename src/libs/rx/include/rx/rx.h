// The reactive library: cold observables, subscribers and subscriptions,
// operators, subjects, schedulers and coordinations (including a virtual-time
// test scheduler). Include this one header; rx/rxqt.h adds the Qt binding and
// rx/testing.h helpers for tests.
#pragma once

#include "rx/blocking.h"
#include "rx/coordination.h"
#include "rx/errors.h"
#include "rx/observable.h"
#include "rx/operators_combine.h"
#include "rx/operators_error.h"
#include "rx/operators_multicast.h"
#include "rx/operators_thread.h"
#include "rx/operators_transform.h"
#include "rx/run_loop.h"
#include "rx/schedulers.h"
#include "rx/sources.h"
#include "rx/subjects.h"
#include "rx/subscriber.h"
#include "rx/subscription.h"
#include "rx/test_scheduler.h"
