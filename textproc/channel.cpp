/*
 * Runs text through processing channels: a channel is built from layered settings, gets the shared
 * resources the maintenance hooks provide, and drives the stages of its type through a table of
 * hooks. Types other than the built-in tokeniser-only type come from a global table that is filled
 * by registration, and the maintenance hooks sit in a single global pointer; both are published
 * with release stores and read with acquire loads. A channel is made with QLTP_tpc_newtype, fed
 * through QLTP_tpc_process until a final call resets it, and freed with QLTP_tpc_delete. Output
 * reaches the caller through callbacks or through the channel's result string.
 */
#include "textproc/channel.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/strutil.h"
#include "foundation/toxspurt.h"
#include "foundation/tpdb.h"
#include "textproc/tokeniser.h"
#include "textproc/toxparse.h"
#include "textproc/toxparselite.h"

// Built-in settings, loaded as the base layer under any user or database settings; the array is
// terminated by nullptr.
const char* const TPC_DEFAULT_CONFIG[] = {
    "<tpconfig>",
    "    <log log='True'",
    "        logdir='.'",
    "        logname='tpc'",
    "        loglevel='info'",
    "        logmoduleoutput='False'",
    "        logstore='False'",
    "        logmoduleclear='True'",
    "        logtofile='False'",
    "        logstderr='False'",
    "        logstdout='False'/>",
    "    <tokenise processing_mode='lax'",
    "        context_size='4096'/>",
    "    <toxparse hzone='True'",
    "        context_size='4096'",
    "        max_token_length='128'",
    "        hzone_start='45'",
    "        hzone_end='100'/>",
    "    <toxparselite max_token_length='30'/>",
    "    <phrasing max_phrase_length='30'",
    "        by_utterance='True'",
    "        max_utterance_length='10'",
    "\t      phrase_length_window='10'/>",
    "    <normalise trace='0'",
    "\t      active='True'/>",
    "    <postagger iterations='6'/>",
    "    <pronounce novowel_spell='True'/>",
    "    <syllabify slang=''/>",
    "    <archiphone match_all_phones='False'/>",
    "    <lgout max_phone_word='120'",
    "\t      max_chars_word='30'",
    " \t      max_pos_word='1'",
    "        max_phrase_sentence='50'",
    "        max_word_sentence='50'",
    "\t      max_syllable_sentence='6000'/>",
    "'</tpconfig>",
    "",
    nullptr,
};

// Type 3: the tokeniser alone.
int QLTP_tpc_init_type_tk(channel* ch) {
    // Returns 1 when the tokeniser was made and 0 otherwise; on 0, QLTP_tpc_newtype calls the
    // delete hook and frees the channel.
    ch->tokeniser = QLTP_tokenise_new(ch);
    return ch->tokeniser != nullptr;
}
void QLTP_tpc_reset_type_tk(channel* ch) { QLTP_tokenise_reset(ch->tokeniser, ch); }
void QLTP_tpc_reset_tpdb_type_tk(channel* ch) { QLTP_tokenise_reset_tpdb(ch->tokeniser, ch); }
void QLTP_tpc_delete_type_tk(channel* ch) {
    // Clearing the pointer makes any later process call on this channel return at once.
    QLTP_tokenise_delete(ch->tokeniser);
    ch->tokeniser = nullptr;
}

// One piece: the tokeniser's output goes to the text callback (or the result
// string); at each application tag the text before it, then the tag itself.
// After each tag the piece goes on through what the tokeniser holds: a final
// piece until it holds nothing, a non-final one until it holds only what it
// keeps back for the next call, so that a stream with more application tags
// than calls never piles up in the tokeniser.
void QLTP_tpc_process_type_tk(channel* ch, const char* text, int len, int final) {
    tokenise* tk = ch->tokeniser;
    if (tk == nullptr) return;
    int pass = final;
    for (;;) {
        // The first round uses the caller's final flag; later rounds use 2 for a final piece and 0
        // otherwise.
        const dystr* out = QLTP_tokenise_process(tk, text, len, pass);
        int taglen = 0, pending = 0, has_content = 0;
        const char* tag = QLTP_tokenise_application_tag(tk, &taglen, &pending, &has_content);
        // With no application callback, the built-in filter drops text that comes before a closing
        // metadata tag, so it reaches neither the text callback nor the result.
        if (ch->application_cb == nullptr) out = QLTP_tpc_builtin_cb_app_filter(ch, pending, tag, out);
        // When a tag is pending and the tokeniser reports no content before it, the text step is
        // skipped and only the tag is handled.
        if (out != nullptr && (!pending || has_content)) {
            if (ch->text_cb != nullptr) {
                ch->text_cb(ch->user_data, QLTP_dystr_cstr(out), QLTP_dystr_sz(out));
            } else {
                QLTP_tpc_builtin_cb_app(ch, pending, tag, out);
            }
        }
        if (!pending) return;
        // The tag is handed over only after the text before it, which keeps the two streams in
        // order.
        if (ch->application_cb != nullptr) ch->application_cb(ch->user_data, tag, taglen);
        // Later rounds feed no new text; they only drain what the tokeniser still holds.
        text = "";
        len = 0;
        pass = final ? 2 : 0;
    }
}

namespace {

// Served directly by QLTP_tpc_type_hooks for QLTP_TPC_TK, and QLTP_tpc_register_type refuses that
// type, so it cannot be replaced.
const QLTP_tpc_typehooks kTkHooks = {QLTP_tpc_init_type_tk, QLTP_tpc_reset_type_tk, QLTP_tpc_reset_tpdb_type_tk,
                                     QLTP_tpc_delete_type_tk, QLTP_tpc_process_type_tk};

// Zero-initialised at compile time, so every type that was never registered reads as nullptr,
// which newtype reports as having no stages.
constinit std::atomic<const QLTP_tpc_typehooks*> g_types[QLTP_TPC_TYPE_COUNT];
constinit std::atomic<const QLTP_tpc_maintenance*> g_maintenance{nullptr};

// A null channel yields nullptr, so callers only need to check the hooks pointer.
const QLTP_tpc_typehooks* Hooks(const channel* ch) { return ch ? QLTP_tpc_type_hooks(ch->type) : nullptr; }

const QLTP_tpc_maintenance* Maintenance() { return g_maintenance.load(std::memory_order_acquire); }

// Only tests whether the file opens; it is used for a logged warning and for the abbreviation
// check.
bool FileReadable(const char* path) {
    if (path == nullptr) return false;
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return false;
    std::fclose(f);
    return true;
}

// Reads a whole file into a string; false when it cannot be read.
bool ReadFile(const char* path, std::string& text) {
    // Appends to text without clearing it first; the 64 KiB buffer is on the stack.
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return false;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    // fread returning 0 can mean end of file or an error; ferror tells the two apart.
    bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
}

// User settings come from the file at path if it loads; failing that, from the database's default
// config entry; failing that, there are none. For example, a path that fails to load with a
// database present falls back to the database text.
configsettings* BuildSettings(const char* path, tpdb* db) {
    config* defaults = QLTP_config_new("tpconfig", 8);
    if (defaults == nullptr) return nullptr;
    QLTP_config_loads(defaults, TPC_DEFAULT_CONFIG);
    config* user = nullptr;
    if (path != nullptr) {
        user = QLTP_config_new("tpconfig", 8);
        if (user != nullptr && !QLTP_config_loadf(user, path)) {
            QLTP_config_delete(user);
            user = nullptr;
        }
    }
    if (user == nullptr && db != nullptr) {
        const char* text = static_cast<const char*>(QLTP_tpdb_get_tpdata(db, "TPOBJ_CONFIG:DEFAULT"));
        if (text != nullptr) {
            user = QLTP_config_new("tpconfig", 8);
            if (user != nullptr) QLTP_config_load(user, text, static_cast<int>(std::strlen(text)));
        }
    }
    // When the settings cannot be made, both configs are deleted here; on success neither is, and
    // FreeChannel later deletes only the settings.
    configsettings* settings = QLTP_configsettings_new(defaults, user);
    if (settings == nullptr) {
        QLTP_config_delete(defaults);
        QLTP_config_delete(user);
    }
    return settings;
}

void FetchResources(channel* ch) {
    const QLTP_tpc_maintenance* m = Maintenance();
    // Needs both a database and maintenance hooks; a missing fetch hook leaves its fields
    // unchanged, which means null after calloc or after DropResources.
    if (ch->db == nullptr || m == nullptr) return;
    if (m->fetch_map != nullptr) {
        ch->sapi_visemes = m->fetch_map(ch->db, "SAPI_VISEMES");
        ch->disney_visemes = m->fetch_map(ch->db, "DISNEY_VISEMES");
        ch->sapi_phoneids = m->fetch_map(ch->db, "SAPI_PHONEIDS");
        ch->mac_phoneids = m->fetch_map(ch->db, "MAC_PHONEIDS");
    }
    if (m->clone_lexmgr != nullptr) ch->lexicon_manager = m->clone_lexmgr(ch->db);
    if (m->clone_ltsmgr != nullptr) ch->lts_manager = m->clone_ltsmgr(ch->db);
}

void DropResources(channel* ch) {
    const QLTP_tpc_maintenance* m = Maintenance();
    // Each field is set to null even when there is no delete hook, so a following FetchResources
    // starts from empty fields.
    phonesetmap** maps[] = {&ch->sapi_visemes, &ch->disney_visemes, &ch->sapi_phoneids, &ch->mac_phoneids};
    for (phonesetmap** map : maps) {
        if (*map != nullptr && m != nullptr && m->delete_map != nullptr) m->delete_map(*map);
        *map = nullptr;
    }
    if (ch->lexicon_manager != nullptr && m != nullptr && m->delete_lexmgr != nullptr)
        m->delete_lexmgr(ch->lexicon_manager);
    ch->lexicon_manager = nullptr;
    if (ch->lts_manager != nullptr && m != nullptr && m->delete_ltsmgr != nullptr) m->delete_ltsmgr(ch->lts_manager);
    ch->lts_manager = nullptr;
}

// Frees everything but the stages.
void FreeChannel(channel* ch) {
    // The type's delete hook must run first. This also runs on half-built channels from newtype,
    // using whatever fields had been set by then.
    DropResources(ch);
    QLTP_free(ch->jobid);
    QLTP_logger_delete(ch->log);
    QLTP_dystr_delete(ch->work);
    QLTP_dystr_delete(ch->result);
    QLTP_configsettings_delete(ch->settings);
    QLTP_free(ch);
}

void NoStages(channel* ch, const char* operation) {
    QLTP_logger_set_error(ch->log, QLTP_MESSAGE_ERROR, operation, "the channel's type has no such stage");
}

}  // namespace

int QLTP_tpc_register_type(int type, const QLTP_tpc_typehooks* hooks) {
    // Rejects out-of-range types and the built-in type; passing nullptr as hooks unregisters a
    // type.
    if (type < 0 || type >= QLTP_TPC_TYPE_COUNT || type == QLTP_TPC_TK) return 0;
    g_types[type].store(hooks, std::memory_order_release);
    return 1;
}

const QLTP_tpc_typehooks* QLTP_tpc_type_hooks(int type) {
    if (type == QLTP_TPC_TK) return &kTkHooks;
    if (type < 0 || type >= QLTP_TPC_TYPE_COUNT) return nullptr;
    return g_types[type].load(std::memory_order_acquire);
}

void QLTP_tpc_register_maintenance(const QLTP_tpc_maintenance* hooks) {
    // Only the pointer is kept, so the struct must outlive every channel that uses it. The change
    // applies to all channels at once.
    g_maintenance.store(hooks, std::memory_order_release);
}

const QLTP_tpc_maintenance* QLTP_tpc_maintenance_hooks() { return Maintenance(); }

// Builds settings without database fallback and turns any exception into nullptr.
configsettings* QLTP_tpc_config_settings(const char* path) {
    try {
        return BuildSettings(path, nullptr);
    } catch (...) {
        return nullptr;
    }
}

channel* QLTP_tpc_newtype(tpdb* db, const char* settings_path, int xml_input, const char* jobid, int type) {
    auto* ch = static_cast<channel*>(QLTP_calloc(sizeof(channel), 1));
    if (ch == nullptr) return nullptr;
    try {
        ch->db = db;
        ch->type = type;
        // Settings come first because the logger is built from them.
        ch->settings = BuildSettings(settings_path, db);
        ch->log = QLTP_logger_new("TPC", 3, ch->settings);
        ch->work = QLTP_dystr_newcustom(nullptr, 0, 1024, 5120);
        ch->result = QLTP_dystr_newcustom(nullptr, 0, 1024, 1024);
        // Starts with an empty copy so that set_jobid always has a string to compare against.
        ch->jobid = QLTP_strndup("", -1);
        if (ch->settings == nullptr || ch->log == nullptr || ch->work == nullptr || ch->result == nullptr ||
            ch->jobid == nullptr) {
            FreeChannel(ch);
            return nullptr;
        }
        // A missing settings file is only logged, because BuildSettings has already fallen back to
        // the database or the defaults.
        if (settings_path != nullptr && !FileReadable(settings_path))
            QLTP_logger_set_error(ch->log, QLTP_ERROR_MISSING_FILE, "tpc config does not exist", settings_path);
        FetchResources(ch);
        // An out-of-range type is logged as critical, but the channel is still returned with no
        // stages, so processing it produces nothing.
        if (type < 0 || type >= QLTP_TPC_TYPE_COUNT) {
            QLTP_logger_set_error(ch->log, QLTP_MESSAGE_CRITICAL, "Invalid channel type", "");
        } else {
            const QLTP_tpc_typehooks* hooks = QLTP_tpc_type_hooks(type);
            // A failed init may leave part of its stages built, so the delete hook runs before the
            // channel is freed.
            if (hooks == nullptr || hooks->init == nullptr || !hooks->init(ch)) {
                char detail[64];
                std::snprintf(detail, sizeof detail, hooks == nullptr ? "type %d has no stages here"
                                                                      : "type %d stages could not be made",
                              type);
                QLTP_logger_set_error(ch->log, QLTP_MESSAGE_CRITICAL, "Invalid channel type", detail);
                if (hooks != nullptr && hooks->del != nullptr) hooks->del(ch);
                FreeChannel(ch);
                return nullptr;
            }
        }
        // Sets the input mode and job id, and marks the channel idle.
        QLTP_tpc_reset(ch, xml_input, jobid);
        return ch;
    } catch (...) {
        FreeChannel(ch);
        return nullptr;
    }
}

channel* QLTP_tpc_new(tpdb* db, const char* settings_path, int xml_input, const char* jobid) {
    // Fails unless a hooks table has been registered for QLTP_TPC_FULL.
    return QLTP_tpc_newtype(db, settings_path, xml_input, jobid, QLTP_TPC_FULL);
}

void QLTP_tpc_delete(channel* ch) {
    if (ch == nullptr) return;
    const QLTP_tpc_typehooks* hooks = Hooks(ch);
    if (hooks != nullptr && hooks->del != nullptr) hooks->del(ch);
    FreeChannel(ch);
}

void QLTP_tpc_set_jobid(channel* ch, const char* jobid) {
    if (ch == nullptr) return;
    if (jobid == nullptr) jobid = "";
    // Skipping an equal string matters because QLTP_tpc_process resets with ch->jobid itself;
    // copying it after freeing it would read freed memory.
    if (ch->jobid != nullptr && std::strcmp(ch->jobid, jobid) == 0) return;
    char* copy = QLTP_strndup(jobid, -1);
    // On allocation failure the old job id is kept.
    if (copy == nullptr) return;
    QLTP_free(ch->jobid);
    ch->jobid = copy;
}

void QLTP_tpc_reset(channel* ch, int xml_input, const char* jobid) {
    if (ch == nullptr) return;
    ch->xml_input = xml_input != 0;
    QLTP_tpc_set_jobid(ch, jobid);
    QLTP_logger_module_reset(ch->log);
    const QLTP_tpc_typehooks* hooks = Hooks(ch);
    if (hooks != nullptr && hooks->reset != nullptr) hooks->reset(ch);
    ch->spurt_counter = 0;
    ch->idle = 1;
}

void QLTP_tpc_reset_tpdb(channel* ch, tpdb* db) {
    if (ch == nullptr) return;
    // The database is replaced before the resources are dropped and fetched again, so the fetch
    // reads from the new one.
    ch->db = db;
    DropResources(ch);
    FetchResources(ch);
    const QLTP_tpc_typehooks* hooks = Hooks(ch);
    if (hooks != nullptr && hooks->reset_tpdb != nullptr) hooks->reset_tpdb(ch);
}

// A negative len means text is NUL-terminated, and null text counts as empty. The result is
// cleared at the start of each call, so the returned string holds only this call's built-in output
// and is valid only until the next call.
const char* QLTP_tpc_process(channel* ch, const char* text, int len, int final) {
    if (ch == nullptr) return "";
    ch->idle = 0;
    QLTP_dystr_clear(ch->result);
    if (text == nullptr) {
        len = 0;
    } else if (len < 0) {
        len = static_cast<int>(std::strlen(text));
    }
    const QLTP_tpc_typehooks* hooks = Hooks(ch);
    // With len 0 and no final flag, nothing runs and an empty string is returned. With len 0 and
    // final set, one empty final piece runs.
    if (len > 0 || final) {
        for (;;) {
            // Example: len = 2*QLTP_TPC_PIECE+5 gives three calls of sizes QLTP_TPC_PIECE,
            // QLTP_TPC_PIECE and 5, and only the last carries final.
            int piece = len <= QLTP_TPC_PIECE ? len : QLTP_TPC_PIECE;
            int piece_final = piece == len ? final : 0;
            if (hooks != nullptr && hooks->process != nullptr) hooks->process(ch, text, piece, piece_final);
            text += piece;
            len -= piece;
            if (len == 0) break;
        }
        if (final) {
            ch->idle = 1;
            // After a final call the channel starts afresh with its current input mode and job id.
            QLTP_tpc_reset(ch, ch->xml_input, ch->jobid);
        }
    }
    return QLTP_dystr_cstr(ch->result);
}

void QLTP_tpc_set_text_callback(channel* ch, tpc_text_callback cb, void* user) {
    if (ch == nullptr) return;
    ch->text_cb = cb;
    // The three callback setters share one user_data, so setting any of them replaces the pointer
    // the others receive.
    ch->user_data = user;
}

void QLTP_tpc_set_application_callback(channel* ch, tpc_application_callback cb, void* user) {
    if (ch == nullptr) return;
    ch->application_cb = cb;
    ch->user_data = user;
}

void QLTP_tpc_set_phrase_callback(channel* ch, tpc_phrase_callback cb, void* user, int a, int b) {
    if (ch == nullptr) return;
    ch->phrase_cb = cb;
    ch->user_data = user;
    ch->phrase_a = a;
    ch->phrase_b = b;
}

namespace {

// A pending closing metadata tag: the text before it is not for output.
bool ClosesMetadata(int pending, const char* tag) {
    // A match of 10 characters means tag[10] is at worst the terminator. "</metadata>" and
    // "</metadata x" match; "</metadatax" does not.
    if (!pending || tag == nullptr || std::strncmp(tag, "</metadata", 10) != 0) return false;
    char c = tag[10];
    return c == '>' || QLTP_is_whitespace(c);
}

}  // namespace

void QLTP_tpc_builtin_cb_app(channel* ch, int pending, const char* tag, const dystr* out) {
    if (ch == nullptr || out == nullptr || ClosesMetadata(pending, tag)) return;
    // Used when no text callback is set; it collects output in the result string that
    // QLTP_tpc_process returns.
    QLTP_dystr_append(ch->result, QLTP_dystr_cstr(out), QLTP_dystr_sz(out));
}

const dystr* QLTP_tpc_builtin_cb_app_filter(channel*, int pending, const char* tag, const dystr* out) {
    // Returns nullptr to suppress the output, which the process loop then skips.
    return ClosesMetadata(pending, tag) ? nullptr : out;
}

void QLTP_tpc_log_spurts(channel* ch, const char* module, int state, const voidparray* spurts, dystr* scratch) {
  // The scratch buffer is cleared and reused for the printout; a null channel logs with an empty
  // job id.
  if (!scratch) return;
  QLTP_dystr_clear(scratch);
  QLTP_toxspstream_print(spurts, scratch);
  QLTP_logger_logmodule(QLTP_tpc_get_logger(ch), ch ? ch->jobid : "", module, state, QLTP_dystr_cstr(scratch));
}

logger* QLTP_tpc_get_logger(const channel* ch) { return ch ? ch->log : nullptr; }
// Gives the same logger as QLTP_tpc_get_logger.
logger* QLTP_tokenise_logger(const channel* ch) { return ch ? ch->log : nullptr; }
phonesetmap* QLTP_tpc_sapi_visemes(const channel* ch) { return ch ? ch->sapi_visemes : nullptr; }
phonesetmap* QLTP_tpc_disney_visemes(const channel* ch) { return ch ? ch->disney_visemes : nullptr; }
phonesetmap* QLTP_tpc_sapi_phoneids(const channel* ch) { return ch ? ch->sapi_phoneids : nullptr; }
phonesetmap* QLTP_tpc_mac_phoneids(const channel* ch) { return ch ? ch->mac_phoneids : nullptr; }

void QLTP_tpc_set_normaliser_tracing(channel* ch, int flag) {
    const QLTP_tpc_maintenance* m = Maintenance();
    // Does nothing quietly when the channel has no normaliser or the hook is missing.
    if (ch == nullptr || ch->normaliser == nullptr || m == nullptr || m->set_normaliser_tracing == nullptr) return;
    m->set_normaliser_tracing(ch, flag);
}

int QLTP_tpc_override_normaliser(channel* ch, const char* rule_file, const char* abbrev_file) {
    if (ch == nullptr) return 0;
    try {
        std::string rules, abbreviations;
        // Both files are read in full before the hooks are checked, so a missing file is reported
        // even on a channel without a normaliser.
        if (rule_file == nullptr || !ReadFile(rule_file, rules)) {
            QLTP_logger_set_error(ch->log, QLTP_ERROR_MISSING_FILE, "Rule file", rule_file ? rule_file : "");
            return 0;
        }
        if (abbrev_file == nullptr || !ReadFile(abbrev_file, abbreviations)) {
            QLTP_logger_set_error(ch->log, QLTP_ERROR_MISSING_FILE, "Abbreviation file",
                                  abbrev_file ? abbrev_file : "");
            return 0;
        }
        const QLTP_tpc_maintenance* m = Maintenance();
        if (ch->normaliser == nullptr || m == nullptr || m->override_normaliser == nullptr) {
            NoStages(ch, "Normaliser override");
            return 0;
        }
        // The strings are only valid for this call, so the hook must copy anything it keeps.
        return m->override_normaliser(ch, rules.c_str(), abbreviations.c_str()) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

void QLTP_tpc_reset_rules(channel* ch) {
    const QLTP_tpc_maintenance* m = Maintenance();
    if (ch == nullptr || ch->normaliser == nullptr || m == nullptr || m->reset_rules == nullptr) return;
    m->reset_rules(ch);
    // The overriding set is freed: the parsers split at the database's separators again.
    if (ch->toxparser) QLTP_toxparse_set_separators(ch->toxparser, ch, nullptr);
    if (ch->toxparserlite) QLTP_toxparselite_set_separators(ch->toxparserlite, ch, nullptr);
}

int QLTP_tpc_override_abbrev(channel* ch, const char* abbrev_file) {
    if (ch == nullptr) return 0;
    // Only readability is checked here; the path itself is passed to the hook.
    if (!FileReadable(abbrev_file)) {
        QLTP_logger_set_error(ch->log, QLTP_ERROR_MISSING_FILE, "Abbreviation file", abbrev_file ? abbrev_file : "");
        return 0;
    }
    const QLTP_tpc_maintenance* m = Maintenance();
    if (ch->normaliser == nullptr || m == nullptr || m->override_abbrev == nullptr) {
        NoStages(ch, "Abbreviation override");
        return 0;
    }
    return m->override_abbrev(ch, abbrev_file);
}

int QLTP_tpc_add_abbreviation(channel* ch, const char* abbreviation, const char* expansion, int flag) {
    const QLTP_tpc_maintenance* m = Maintenance();
    // Returns 0 without logging when the normaliser or the hook is missing.
    if (ch == nullptr || ch->normaliser == nullptr || m == nullptr || m->add_abbreviation == nullptr) return 0;
    return m->add_abbreviation(ch, abbreviation, expansion, flag);
}

int QLTP_tpc_add_pbreak(channel* ch, const char* line) {
    const QLTP_tpc_maintenance* m = Maintenance();
    // Returns 0 without logging when the channel has no phraser or the hook is missing.
    if (ch == nullptr || ch->phraser == nullptr || m == nullptr || m->add_pbreak == nullptr) return 0;
    return m->add_pbreak(ch, line);
}

int QLTP_tpc_posset(channel* ch, const char* tag) {
    const QLTP_tpc_maintenance* m = Maintenance();
    // Returns 0 without logging when the channel has no POS tagger or the hook is missing.
    if (ch == nullptr || ch->pos_tagger == nullptr || m == nullptr || m->posset == nullptr) return 0;
    return m->posset(ch, tag);
}

const char* QLTP_tpc_norm_pos(channel* ch, const char* text, int with_pos) {
    if (ch == nullptr) return "";
    const QLTP_tpc_maintenance* m = Maintenance();
    // On refusal, the cleared work buffer is returned, so callers always get a string.
    if (ch->tokeniser == nullptr || ch->toxparser == nullptr || ch->normaliser == nullptr || m == nullptr ||
        m->norm == nullptr) {
        NoStages(ch, "One-shot normalisation");
        QLTP_dystr_clear(ch->work);
        return QLTP_dystr_cstr(ch->work);
    }
    // The one-shot call runs the channel's own stages: in the middle of a
    // stream it would take the held-back text into its output, or leave its
    // own behind for the stream.
    if (!ch->idle) {
        QLTP_logger_set_error(ch->log, QLTP_MESSAGE_ERROR, "One-shot normalisation refused",
                              "a stream is under way; end it with a final call first");
        QLTP_dystr_clear(ch->work);
        return QLTP_dystr_cstr(ch->work);
    }
    // Marking the channel busy makes a nested one-shot call on it fail the idle check above.
    ch->idle = 0;
    const char* result = m->norm(ch, text ? text : "", with_pos);
    ch->idle = 1;
    return result ? result : "";
}

// Normalises without part-of-speech output.
const char* QLTP_tpc_norm(channel* ch, const char* text) { return QLTP_tpc_norm_pos(ch, text, 0); }
