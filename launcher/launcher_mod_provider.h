/* The mod runtime's table as the launcher sees it: plain functions and
 * fixed-size records, so the launcher needs none of the mod system's
 * types. Every function slot may be null (not offered); the launcher tests
 * a slot before it calls it. Each operation takes `context` first. */
#ifndef KORVANTEL_LAUNCHER_LAUNCHER_MOD_PROVIDER_H
#define KORVANTEL_LAUNCHER_LAUNCHER_MOD_PROVIDER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct RecompLauncherCModPackage;
struct RecompLauncherCModOption;
struct RecompLauncherCModChoice;
struct RecompLauncherCModVersion;
struct RecompLauncherCModFeature;
struct RecompLauncherCModDiagnostic;
struct RecompLauncherCModResource;

typedef struct RecompLauncherCModProvider {
    void *context;
    int (*package_count)(void *ctx);
    int (*package_get)(void *ctx, int index, struct RecompLauncherCModPackage *out);
    int (*option_get)(void *ctx, const char *package_id, int index, struct RecompLauncherCModOption *out);
    int (*choice_get)(void *ctx, const char *package_id, const char *option_id, int index,
                      struct RecompLauncherCModChoice *out);
    int (*version_count)(void *ctx, const char *package_id);
    int (*version_get)(void *ctx, const char *package_id, int index, struct RecompLauncherCModVersion *out);
    int (*install)(void *ctx, const char *archive_path);
    int (*remove)(void *ctx, const char *package_id, const char *version);
    int (*enable)(void *ctx, const char *package_id, int enabled);
    int (*select)(void *ctx, const char *package_id, const char *version);
    int (*set_option)(void *ctx, const char *package_id, const char *option_id, const char *value);
    int (*commit)(void *ctx, const char *disc_path);
    const char *(*error)(void *ctx);
    int (*feature_count)(void *ctx);
    int (*feature_get)(void *ctx, int index, struct RecompLauncherCModFeature *out);
    int (*feature_option_get)(void *ctx, const char *package_id, const char *feature_id, int index,
                              struct RecompLauncherCModOption *out);
    int (*feature_choice_get)(void *ctx, const char *package_id, const char *feature_id, const char *option_id,
                              int index, struct RecompLauncherCModChoice *out);
    int (*feature_enable)(void *ctx, const char *package_id, const char *feature_id, int enabled);
    int (*feature_set_option)(void *ctx, const char *package_id, const char *feature_id, const char *option_id,
                              const char *value);
    int (*diagnostic_count)(void *ctx, const char *package_id, const char *feature_id);
    int (*diagnostic_get)(void *ctx, const char *package_id, const char *feature_id, int index,
                          struct RecompLauncherCModDiagnostic *out);
    const char *archive_extension;   /* null: ".psxmod" */
    const char *archive_description; /* null: "Korvantel mod package (.psxmod)" */
    int (*commit_netplay)(void *ctx, const char *disc_path);
    int (*feature_resource_count)(void *ctx, const char *package_id, const char *feature_id);
    int (*feature_resource_get)(void *ctx, const char *package_id, const char *feature_id, int index,
                                struct RecompLauncherCModResource *out);
    int (*feature_resource_set_path)(void *ctx, const char *package_id, const char *feature_id,
                                     const char *resource_id, const char *path);
    void *spare[2];
    int32_t hide_hidden_features;
    /* The background preparation step: with quick_commit_enabled set and
     * both functions present the launcher asks quick_commit first (1 ready,
     * 0 a commit must run, other values a failure) and watches the
     * selection through quick_commit_token. Either may throw. */
    int32_t quick_commit_enabled;
    int (*quick_commit)(void *ctx, const char *disc_path);
    uint64_t (*quick_commit_token)(void *ctx);
} RecompLauncherCModProvider;

#ifdef __cplusplus
}
#endif

#endif
