/* The launcher as the host program sees it: the plain records the host
 * fills before the launcher window runs and reads back afterwards, the
 * callbacks it lends the launcher, and the launcher's entry points.
 *
 * A C header: every record is plain data at global scope, every integer
 * 32 bits unless noted, text in fixed zero-terminated buffers. Records are
 * zero-filled by their producer before any field is set. */
#ifndef KORVANTEL_LAUNCHER_LAUNCHER_H
#define KORVANTEL_LAUNCHER_LAUNCHER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Verification records (filled by the host's callbacks). */

typedef struct RecompLauncherCBiosVerify {
    int32_t ok;             /* the BIOS can be used */
    int32_t warning;        /* the image's CRC-32 differs from the expected one */
    char message[160];
    int32_t needs_prepare;  /* a valid image that must be built into this program first */
    int32_t no_bios_needed;
} RecompLauncherCBiosVerify;

typedef struct RecompLauncherCDiscVerify {
    char serial[16];
    char region[8];
    uint32_t identified;       /* an ISO 9660 volume was found */
    uint32_t verdict;          /* 1 accepted, 2 accepted with a warning, 3 rejected */
    uint32_t toc_tracks;
    uint32_t netplay_capable;
    char fingerprint[65];
    char message[160];
    char game_id[16];          /* the game's ID the disc was checked for; empty: none */
    /* The checklist's marks, in the order game ID, serial, region, ISO
       header: 0 nothing to judge (no mark), 1 good, 2 against the disc. */
    uint8_t checks[4];
    uint32_t reserved;
} RecompLauncherCDiscVerify;

typedef struct RecompLauncherCMemcard {
    int32_t valid;
    int32_t used_blocks;
    uint8_t used[15];  /* directory blocks 1..15 in use */
} RecompLauncherCMemcard;

/* ---- Callbacks the host lends the launcher. */

typedef int (*RecompLauncherBiosVerifyFn)(const char *path, RecompLauncherCBiosVerify *out);
typedef int (*RecompLauncherDiscVerifyFn)(const char *path, RecompLauncherCDiscVerify *out);
typedef int (*RecompLauncherMemcardInspectFn)(const char *path, RecompLauncherCMemcard *out);
/* Progress of a long preparation: fraction 0..1 (negative: unknown), one line of text. */
typedef void (*RecompLauncherProgressFn)(void *user, float fraction, const char *text);
typedef int (*RecompLauncherBiosPrepareFn)(const char *bios_path, char *err, size_t err_size,
                                           RecompLauncherProgressFn progress, void *user);
typedef int (*RecompLauncherPrepareDiscFn)(const char *source, char *out_path, size_t out_size, char *err,
                                           size_t err_size);
/* The code-generator host's regenerate and rebuild actions (absent: hidden). */
typedef int (*RecompLauncherSetupHookFn)(const char *path, char *err, size_t err_size,
                                         RecompLauncherProgressFn progress, void *user);

typedef struct RecompLauncherCDiscEntry {
    int32_t number;  /* 1-based */
    const char *path;
} RecompLauncherCDiscEntry;

struct RecompLauncherCModProvider; /* the mod runtime's table */

/* ---- The game record: what the launcher shows and may call. */
typedef struct RecompLauncherCGameInfo {
    const char *title;     /* null: the launcher's placeholder */
    const char *subtitle;
    int32_t cartridge_media;
    const char *system_name;
    const char *system_id;
    int32_t max_players;
    const char *config_ini_path;
    const char *keybinds_path;
    int32_t source_choice_offered;
    int32_t pad_mode_offered;
    int32_t default_pad_mode;
    int32_t controller_flag;
    int32_t aspect_mask;
    int32_t display_option_a;
    int32_t renderer_offered;
    int32_t ir_choice_offered;
    int32_t display_option_b;
    int32_t display_option_c;
    int32_t display_option_d;
    int32_t display_option_e;
    int32_t audio_option_a;
    int32_t display_option_f;
    int32_t display_option_g;
    int32_t bios_choice;
    int32_t bios_option_b;
    const char *media_noun;
    const char *const *disc_digests; /* expected SHA-256 texts of supported images */
    int32_t disc_digest_count;
    RecompLauncherDiscVerifyFn disc_verify;
    RecompLauncherMemcardInspectFn memcard_inspect;
    const char *const *renderer_labels;
    int32_t renderer_count;
    int32_t setup_required;
    RecompLauncherBiosVerifyFn bios_verify;
    RecompLauncherPrepareDiscFn prepare_disc;
    const char *prepare_disc_label;
    const char *prepare_disc_note;
    const struct RecompLauncherCModProvider *mod_provider;
    int32_t pgxp_offered;
    int32_t rewind_offered;
    int32_t vsync_offered;
    int32_t fmv_filter_offered;
    int32_t scanlines_offered;
    int32_t hotkey_offered;
    const char *const *hotkey_labels;
    int32_t hotkey_count;
    const int32_t *hotkey_defaults; /* hotkey_count entries, or null */
    const RecompLauncherCDiscEntry *disc_roster;
    int32_t disc_roster_count;
    const char *icon_path;
    const char *const *ir_labels;
    const int32_t *ir_values;
    int32_t ir_count;
    const char *ir_note;
    int32_t ir_list_offered;
    int32_t render_pipeline_offered;
    RecompLauncherBiosPrepareFn bios_prepare;
    const char *bios_prepare_button;
    const char *bios_prepare_note;
    const char *bios_prepare_title;
    const char *bios_prepare_progress;
    const char *bios_prepare_done;
    int32_t direct_shortcut; /* the title's direct shortcut index + 1, 0 none */
    /* The code-generator host's actions (null in a program that cannot regenerate). */
    RecompLauncherSetupHookFn setup_generate;
    RecompLauncherSetupHookFn setup_rebuild;
    /* Online play: off in this program (no netplay engine). */
    int32_t netplay_enabled;
    const void *netplay_callbacks;
    void (*online_activity)(int active, int view);
    /* The game's languages as the Settings page lists them (null: none). */
    const char *const *language_labels;
    int32_t language_count;
    /* The code-generator host's FMV training and rebuild (null: hidden). */
    RecompLauncherSetupHookFn setup_fmv_optimize;
    /* The online identity panel and the game's note under it. */
    int32_t identity_offered;
    const char *identity_note;
    /* The wizard's generate step: its texts (null: the defaults) and switches. */
    const char *setup_step_title;
    const char *setup_step_note;
    const char *setup_generate_label;
    int32_t setup_generate_uses_file;  /* generate takes the chosen game file */
    int32_t setup_generate_rebuilds;   /* generate is followed by the rebuild */
    int32_t setup_sources_missing;     /* the build lacks the game's generated sources */
    /* Judges the build's generated sources again for the disc the player
     * chooses (null or "": the game's executable): 1 when they were made
     * from that disc's program, 0 when not. Null: the judgement of
     * setup_sources_missing stands whatever disc is chosen. */
    int32_t (*setup_sources_present)(const char *disc);
    /* The game.toml in use when it is the player's own, not the program's
     * own beside it (null otherwise): what the other-game disc hint names. */
    const char *player_game_config;
    /* The portable build tool chain, offered when the build tools are not on
     * PATH: the pack's address, version and SHA-256, and the pages the
     * wizard links to. */
    int32_t toolchain_applies;
    const char *toolchain_pack_url;
    const char *toolchain_version;
    const char *toolchain_sha256;
    const char *toolchain_repo_url;
    const char *toolchain_releases_url;
    const char *redumper_url;
    /* The built-in settings (what a fresh folder starts with): the copy
     * that Restore Defaults and the binding resets go back to; null: the
     * settings handed in. */
    const struct RecompLauncherCSettings *builtin_settings;
} RecompLauncherCGameInfo;

/* ---- The settings record: every persistent user choice. */
typedef struct RecompLauncherCSettings {
    int32_t reserved0;
    int32_t window_scale;
    int32_t fullscreen;
    int32_t smooth_filter;
    int32_t widescreen;
    int32_t reserved1;
    int32_t reserved2;
    int32_t audio_frequency;
    int32_t volume;
    int32_t player_source[8]; /* 0 none, 1 keyboard, 2 gamepad */
    int32_t player_deadzone_pct[8];
    int32_t skip_launcher;
    int32_t pad_mode[8]; /* players 1 and 2 carry the game's pad modes */
    int32_t aspect; /* 0 4:3, 1 16:9, 2 21:9 */
    int32_t window_width;
    int32_t renderer;
    int32_t supersampling;
    int32_t antialiasing;
    int32_t texture_filter;
    int32_t screen_kind;
    int32_t frame_interpolation;
    int32_t interpolation_fps;
    int32_t spu_hq;
    int32_t skip_fmv;
    int32_t turbo_loads;
    int32_t language_index;
    char bios_path[512];
    char card_path[2][512];
    int32_t card_enabled[2]; /* 1 enabled, -1 disabled */
    char player_name[64];
    /* The netplay launch block (RECOMP_LAUNCHER_SESSION_BLOCK_BYTES from
     * net_request): the online pages copy a settled match's session record
     * over it whole before Play. */
    int32_t net_request;
    int32_t net_slot;
    int32_t net_input_player;
    char net_bind[64];
    char net_peer[64];
    uint32_t net_session_id;
    int32_t net_delay;
    int32_t net_prediction;
    int32_t net_max_players;
    int32_t net_seat_count;
    int32_t net_player_mask;
    int32_t net_flag_a;
    int32_t net_force_relay;
    int32_t net_rollback;
    int32_t net_reserved0;
    int32_t net_flag_b;
    int32_t net_value_b;
    int32_t net_guest_memcard;
    int32_t net_host_spectates;
    int32_t net_seat_map_set;
    int32_t net_seat_map[9];
    int32_t net_reserved1;
    int32_t net_lobby_join;
    int32_t net_reserved2;
    /* The rest. */
    char gamepad_name[8][40];
    int32_t geometry_correction;
    int32_t perspective_texturing;
    int32_t multitap;
    int32_t multitap_analog;
    int32_t rewind_pad;
    int32_t save_state_menu_pad;
    int32_t fast_forward_pad;
    int32_t fast_forward_toggle_pad;
    int32_t rewind_depth;
    int32_t rewind_interval;
    int32_t fmv_filter; /* 1 nearest, 2 bilinear, 3 sharp, 4 bicubic */
    int32_t vsync;      /* 1 on, 2 off, 3 adaptive */
    int32_t rewind;
    int32_t disc_index;
    int32_t gamepad_choice[8];
    int32_t scanlines;
    int32_t scanline_strength_pct;
    int32_t internal_resolution; /* lines; 1 native, -1 match display */
    int32_t dynamic_resolution;
    int32_t dynamic_resolution_min;
    int32_t render_thread;
    int32_t present_thread;
    int32_t frame_generation;
} RecompLauncherCSettings;

#define RECOMP_LAUNCHER_SESSION_BLOCK_BYTES 248
#ifdef __cplusplus
static_assert(offsetof(RecompLauncherCSettings, gamepad_name) - offsetof(RecompLauncherCSettings, net_request) ==
                  RECOMP_LAUNCHER_SESSION_BLOCK_BYTES,
              "the netplay launch block holds one session record");
#else
_Static_assert(offsetof(RecompLauncherCSettings, gamepad_name) - offsetof(RecompLauncherCSettings, net_request) ==
                   RECOMP_LAUNCHER_SESSION_BLOCK_BYTES,
               "the netplay launch block holds one session record");
#endif

/* Shows the launcher: 0 play, 1 closed (exit), 2 no window, 3 relaunch the
 * rebuilt program. On 0 and 3 the chosen disc path goes into out_path; on
 * close the user's choices are copied back into settings. */
int recomp_launcher_run_window(const char *title, RecompLauncherCSettings *settings, RecompLauncherCGameInfo *game_info,
                               const char *exe_dir_text, const char *disc_path_text, char *out_path, size_t out_size);

/* 1 keeps SDL initialised when the launcher window closes. */
void recomp_launcher_set_preserve_sdl(int keep);

#ifdef __cplusplus
}
#endif

#endif
