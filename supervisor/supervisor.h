#pragma once
// Daemon supervision for the shell: data directory and token, launch, output tail, listener
// probe, health, restart and shutdown. Nothing here knows about windows.
#include "child_process.h"
#include "data_dir.h"
#include "identity.h"
#include "launch.h"
#include "log.h"
#include "ownership.h"
#include "probe.h"
#include "quord_process.h"
#include "recorded_process.h"
#include "restart_policy.h"
#include "tail.h"
#include "text.h"
#include "unique_fd.h"
