// The launch commit: the mod provider's commit run on one worker thread
// (for providers with a preparation step), the preparation memo, and the
// close-when-done request. One instance lives in launcher_backend_run.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "launcher/launcher_mod_provider.h"

struct LauncherModCommitJob {
    std::thread worker;
    std::atomic<bool> done{false};  // published by the worker as its last step
    bool running = false;
    bool start_requested = false;
    bool ok = false;
    int (*commit)(void *, const char *) = nullptr;
    const char *(*last_error)(void *) = nullptr;
    void *user = nullptr;
    std::string path;
    char message[1024] = {};
};

struct LauncherPrepareMemo {
    const RecompLauncherCModProvider *provider = nullptr;
    std::string path;
    uint64_t generation = 0;
    bool valid = false;
    bool launch_after_commit = false;
    bool failed = false;
    char message[1024] = {};
};

struct LaunchCommitState {
    LauncherModCommitJob job;
    LauncherPrepareMemo memo;
    bool close_when_done = false;
};

extern LaunchCommitState *s_launch_commit;

// The worker's body: commit, then the failure text, then done.
void launcher_commit_job_body(LauncherModCommitJob *job);
// Arms the job for the provider and path (only while none runs).
void launcher_commit_arm(LaunchCommitState *state, const RecompLauncherCModProvider *provider, const std::string &path,
                         bool start_now);
// The provider's last error, or "The mod operation failed." when empty.
void launcher_commit_error_text(const RecompLauncherCModProvider *provider, char *out, size_t cap);
