// tespview script: drives a control line by line from a file or standard input.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Command.h"
#include "Interrupt.h"
#include "ScriptLine.h"
#include "control/CPLCtrlCtrl.h"
#include "control/ControlSession.h"
#include "platform/MessageLoop.h"
#include "platform/PictureObject.h"
#include "platform/PropertyExchange.h"

namespace tespview::tool {

namespace {

using platform::DispStatus;
using platform::InvokeKind;
using platform::Variant;
using platform::VarType;

// Covers more than syntax: a name with no member or event and a script file that cannot be opened
// end with this status too.
constexpr int kExitParse = 2;
constexpr int kExitWaitTimeout = 3;
constexpr int kDefaultWaitMs = 10000;

// Renders a value on one line for the event, get and call output. A null text or picture pointer
// prints as null just like the Null type, so the output does not tell them apart. Pictures and
// byte arrays shrink to their dimensions or length.
std::string formatValue(const Variant& v) {
    switch (v.type()) {
        case VarType::Empty:
            return "empty";
        case VarType::Null:
            return "null";
        case VarType::Bool:
            return v.asBool() ? "true" : "false";
        case VarType::Int16:
            return std::to_string(v.asInt16());
        case VarType::Int32:
            return std::to_string(v.asInt32());
        case VarType::UInt32:
            return std::to_string(v.asUInt32());
        case VarType::Text:
            return v.asText() ? platform::quoteText(*v.asText()) : "null";
        case VarType::Picture:
            if (!v.asPicture())
                return "null";
            return "picture(" + std::to_string(v.asPicture()->width()) + ", " +
                   std::to_string(v.asPicture()->height()) + ")";
        case VarType::Bytes:
            return "bytes(" + std::to_string(v.asBytes().size()) + ")";
        case VarType::ByRef:
            // Follows the reference, so an argument passed by reference prints like a plain one: a
            // reference to an Int32 of 5 gives 5.
            return v.refTarget() != nullptr ? formatValue(*v.refTarget()) : "null";
    }
    return "?";
}

std::string statusText(DispStatus s) {
    // Room for 0x, eight hex digits and the terminating zero.
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(s));
    return std::string("error ") + hex + " (" + platform::dispStatusText(s) + ")";
}

// Prints every event as it fires and counts those no wait has consumed yet.
class PrintingSink : public platform::EventSink {
  public:
    explicit PrintingSink(std::ostream& out) : out_(out) {}
    // Prints before it counts, so the line of an event is out before a wait that takes it can
    // return.
    void onEvent(platform::DispId id, std::span<const Variant> args) override {
        const platform::MemberInfo* m = controlEventsInfo().find(id);
        // An id missing from the event table still prints, as event plus its number. wait looks
        // names up in the same table, so a script cannot wait for such an id.
        std::string name = m != nullptr ? m->name : "event" + std::to_string(id);
        out_ << "event " << name << "(";
        for (std::size_t i = 0; i < args.size(); i++) {
            out_ << (i != 0 ? ", " : "") << formatValue(args[i]);
        }
        out_ << ")" << std::endl;
        // operator[] starts an unseen id at 0. Firings pile up until waits take them: an event
        // that fires twice during one line lets two later waits pass at once.
        unconsumed_[id]++;
    }
    // Takes one firing of id that no wait has seen yet.
    bool consume(platform::DispId id) {
        auto it = unconsumed_.find(id);
        if (it == unconsumed_.end() || it->second == 0)
            return false;
        it->second--;
        return true;
    }

  private:
    std::ostream& out_;
    std::map<platform::DispId, int> unconsumed_;
};

// Runs lines against one control that lives as long as the host, so state carries over from line
// to line. Two kinds of failure are kept apart: a malformed line, an unknown name or a wait that
// runs out goes through fail() and ends the script, while a refused invoke or a file that cannot
// be used prints a line on out_ and returns 0, so the script goes on.
class ScriptHost {
  public:
    ScriptHost(std::ostream& out, std::ostream& err)
        : out_(out), err_(err), sink_(std::make_shared<PrintingSink>(out)) {
        // Connected before the first line runs, so events that a line causes already find the
        // sink.
        control_.events().connect(sink_);
    }

    // Ends at the first nonzero status, at the end of input or on an interrupt. An interrupt also
    // returns 0 here; runScript() tests the flag afterwards and lets interrupted() supply the exit
    // status.
    int run(std::istream& in) {
        std::string line;
        int number = 0;
        while (!InterruptScope::requested() && std::getline(in, line)) {
            // Blank and comment lines count as well, so the number in a message matches the line
            // in the file.
            number++;
            int status = runLine(line, number);
            if (status != 0)
                return status;
        }
        return 0;
    }

    // After Ctrl-C: closes the session the script opened, lets its events print.
    int interrupted() {
        if (control_.getSessionStatus() != tespvSessionClose) {
            control_.controlSession().CloseSession();
            // The interrupt flag is already set here, so a runUntil() on it like the one of the
            // pump verb would have its condition met from the start; a plain pump does not depend
            // on the flag.
            loop_.pump(std::chrono::milliseconds(50));
        }
        out_.flush();
        err_ << "tespview script: interrupted" << std::endl;
        return kExitInterrupted;
    }

  private:
    // Returns the given status unchanged, so a caller can report and leave in one statement.
    // Flushing out_ first keeps the message behind the output of earlier lines when both streams
    // share a terminal.
    int fail(int number, int status, const std::string& message) {
        out_.flush();
        err_ << "tespview script: line " << number << ": " << message << std::endl;
        return status;
    }

    // Returns 0 to go on and anything else to end the script. Each verb is matched together with
    // its word count, so a known verb with the wrong number of words, such as get with two names,
    // falls through to the parse error at the end.
    int runLine(const std::string& line, int number) {
        std::size_t first = line.find_first_not_of(" \t\r");
        // Comments leave before the tokenizer runs, so they may hold an unclosed quote. What
        // passes has a character that is no blank, which guarantees at least one word for the
        // (*words)[0] below.
        if (first == std::string::npos || line[first] == '#')
            return 0;
        std::string error;
        auto words = tokenizeScriptLine(line, error);
        if (!words)
            return fail(number, kExitParse, error);
        // A quoted first word yields an empty verb, which matches no branch: "get" in quotes is a
        // parse error.
        const std::string verb = (*words)[0].second ? "" : (*words)[0].first;
        std::vector<std::pair<std::string, bool>> rest(words->begin() + 1, words->end());
        // Checks the index as well as the quoting, and so keeps names of members and events apart
        // from quoted texts.
        auto plainWord = [&](std::size_t i) { return i < rest.size() && !rest[i].second; };

        if (verb == "set" && rest.size() == 2 && plainWord(0))
            return set(rest, number);
        if (verb == "get" && rest.size() == 1 && plainWord(0))
            return get(rest[0].first, number);
        if (verb == "call" && !rest.empty() && plainWord(0))
            return call(rest, number);
        if (verb == "wait" && (rest.size() == 1 || rest.size() == 2) && plainWord(0)) {
            return wait(rest, number);
        }
        if (verb == "pump" && rest.size() == 1 && plainWord(0)) {
            std::optional<int64_t> ms = platform::parseInteger(rest[0].first);
            if (!ms || *ms < 0)
                return fail(number, kExitParse, "pump needs milliseconds");
            // The condition becomes true only on an interrupt, so without one the loop runs for
            // the full time.
            loop_.runUntil([] { return InterruptScope::requested(); },
                           std::chrono::milliseconds(*ms));
            return 0;
        }
        // No plainWord() test here: the path may be quoted, which is the one way to write a path
        // with blanks as a single word.
        if ((verb == "save" || verb == "load" || verb == "picture") && rest.size() == 1) {
            return fileVerb(verb, rest[0].first);
        }
        return fail(number, kExitParse, "cannot parse \"" + line.substr(first) + "\"");
    }

    std::optional<platform::DispId> member(const std::string& name) {
        return control_.idOfName(name);
    }

    int set(const std::vector<std::pair<std::string, bool>>& rest, int number) {
        const std::string& name = rest[0].first;
        auto id = member(name);
        if (!id)
            return fail(number, kExitParse, "no member \"" + name + "\"");
        std::string error;
        auto arg = parseScriptArg(rest[1], error);
        // ? and file: arguments need a holder to write back to, which only call() sets up. error
        // is filled just when arg is empty, hence the choice between the two messages.
        if (!arg || arg->kind != ScriptArg::Kind::Value) {
            return fail(number, kExitParse, arg ? "a property takes a plain value" : error);
        }
        DispStatus s =
            control_.invoke(*id, InvokeKind::PropertyPut, std::vector{arg->value}, nullptr);
        // The refusal is printed but not returned as a status, so a following line can still read
        // errorCode.
        if (s != DispStatus::Ok)
            out_ << "set " << name << ": " << statusText(s) << std::endl;
        return 0;
    }

    int get(const std::string& name, int number) {
        auto id = member(name);
        if (!id)
            return fail(number, kExitParse, "no member \"" + name + "\"");
        Variant r;
        DispStatus s = control_.invoke(*id, InvokeKind::PropertyGet, {}, &r);
        if (s != DispStatus::Ok) {
            out_ << "get " << name << ": " << statusText(s) << std::endl;
        } else {
            // A secret is never printed; the line only tells whether one is set.
            const platform::MemberInfo* info = CPLCtrlCtrl::dispatchInfo().find(*id);
            // The member table decides what is secret, not the name. A result for which
            // isNullText() holds goes through formatValue() like any other value.
            bool hide = info != nullptr && info->secret && !r.isNullText();
            out_ << name << " = " << (hide ? "<hidden>" : formatValue(r)) << std::endl;
        }
        return 0;
    }

    // Leaves lastPicture_ alone for other types and for a null picture, so the picture verb can
    // still save an earlier one after calls that return none.
    void notePicture(const Variant& v) {
        if (v.type() == VarType::Picture && v.asPicture())
            lastPicture_ = v.asPicture();
    }

    // Parses all arguments before it invokes anything, so a bad last argument means the method
    // does not run at all. After a successful call the result prints first, then the out-arguments
    // in the order of the line, with buffers written to their files in the same pass.
    int call(const std::vector<std::pair<std::string, bool>>& rest, int number) {
        const std::string& name = rest[0].first;
        auto id = member(name);
        if (!id)
            return fail(number, kExitParse, "no member \"" + name + "\"");
        std::vector<ScriptArg> args;
        uint64_t bufferBytes = 0;
        for (std::size_t i = 1; i < rest.size(); i++) {
            std::string error;
            auto a = parseScriptArg(rest[i], error);
            if (!a)
                return fail(number, kExitParse, error);
            // parseScriptArg() limits each buffer alone; this limits their sum. Two buffers of 40
            // MiB each pass there, but the second brings the sum to 80 MiB and is refused before
            // its bytes are allocated. Leaving at the first excess also keeps the sum far from
            // overflow.
            bufferBytes += a->bufferSize;
            if (bufferBytes > kMaxScriptBuffer)
                return fail(number, kExitParse, "the buffers of one line exceed 64 MiB");
            // The vector starts zeroed, so the method receives SIZE zero bytes.
            if (a->kind == ScriptArg::Kind::Buffer)
                a->value = Variant::fromBytes(std::vector<uint8_t>(a->bufferSize));
            args.push_back(std::move(*a));
        }
        // Out-arguments and buffers are passed by reference to holders that outlive the call.
        std::vector<Variant> targets(args.size());
        // targets must not grow from here on: values holds pointers into it, which a reallocation
        // would leave dangling. Its indexes match those of args, so a plain value simply leaves
        // its slot unused.
        std::vector<Variant> values;
        for (std::size_t i = 0; i < args.size(); i++) {
            if (args[i].kind == ScriptArg::Kind::Value) {
                values.push_back(args[i].value);
            } else {
                targets[i] = args[i].value;
                values.push_back(Variant::byRef(&targets[i]));
            }
        }
        Variant result;
        DispStatus s = control_.invoke(*id, InvokeKind::Method, values, &result);
        // A failed call prints no out-arguments and writes no buffer, so a file left by an earlier
        // call keeps its content.
        if (s != DispStatus::Ok) {
            out_ << "call " << name << ": " << statusText(s) << std::endl;
            return 0;
        }
        // Noted before the out-arguments, so when both carry a picture, the one from the last
        // out-argument is kept.
        notePicture(result);
        out_ << name << " = " << formatValue(result) << std::endl;
        const platform::MemberInfo* info = CPLCtrlCtrl::dispatchInfo().find(*id);
        for (std::size_t i = 0; i < args.size(); i++) {
            if (args[i].kind == ScriptArg::Kind::Out) {
                notePicture(targets[i]);
                // Without a table entry the index counted from 0 stands in for the name: the
                // second argument prints as NAME.1.
                std::string param = info != nullptr && i < info->params.size()
                                        ? info->params[i].name
                                        : std::to_string(i);
                out_ << name << "." << param << " = " << formatValue(targets[i]) << std::endl;
            } else if (args[i].kind == ScriptArg::Kind::Buffer &&
                       targets[i].type() == VarType::Bytes) {
                // The call leaves the buffer at the length it reports as real.
                const std::vector<uint8_t>& bytes = targets[i].asBytes();
                // Replaces the whole file, so no tail of longer old content remains: a buffer of
                // 4096 bytes that the call cuts to 100 gives a file of 100 bytes.
                std::ofstream f(args[i].path, std::ios::binary | std::ios::trunc);
                f.write(reinterpret_cast<const char*>(bytes.data()),
                        static_cast<std::streamsize>(bytes.size()));
                if (!f)
                    out_ << "call " << name << ": cannot write " << args[i].path << std::endl;
            }
        }
        return 0;
    }

    int wait(const std::vector<std::pair<std::string, bool>>& rest, int number) {
        auto id = controlEventsInfo().findName(rest[0].first);
        if (!id)
            return fail(number, kExitParse, "no event \"" + rest[0].first + "\"");
        int64_t ms = kDefaultWaitMs;
        if (rest.size() == 2) {
            // A quoted time counts as no number, so wait EVENT "500" is a parse error; 0 is
            // accepted.
            std::optional<int64_t> v =
                rest[1].second ? std::nullopt : platform::parseInteger(rest[1].first);
            if (!v || *v < 0)
                return fail(number, kExitParse, "wait needs milliseconds");
            ms = *v;
        }
        // The first consume() covers an event that fired during an earlier line and skips the
        // loop. Inside the loop the condition itself takes the firing, so it must not be consumed
        // again afterwards.
        bool fired =
            sink_->consume(*id) ||
            loop_.runUntil([&] { return sink_->consume(*id) || InterruptScope::requested(); },
                           std::chrono::milliseconds(ms));
        // Tested before fired, because an interrupt also meets the loop's condition and fired
        // alone does not prove that the event came. Returning 0 leaves it to run() to stop on the
        // flag.
        if (InterruptScope::requested())
            return 0;
        if (!fired) {
            return fail(number, kExitWaitTimeout,
                        "no " + rest[0].first + " within " + std::to_string(ms) + " ms");
        }
        return 0;
    }

    // runLine() lets only save, load and picture through, so the last two branches belong to
    // picture. File errors are printed and do not change the exit status.
    int fileVerb(const std::string& verb, const std::string& path) {
        if (verb == "save") {
            if (!control_.saveProperties(path))
                out_ << "save: cannot write " << path << std::endl;
        } else if (verb == "load") {
            if (!control_.loadProperties(path))
                out_ << "load: cannot read " << path << std::endl;
        } else if (!lastPicture_) {
            out_ << "picture: no picture object yet" << std::endl;
        } else if (!lastPicture_->saveAs(path)) {
            out_ << "picture: cannot write " << path << std::endl;
        }
        return 0;
    }

    std::ostream& out_;
    std::ostream& err_;
    platform::MessageLoop loop_;  // before the control: it belongs to the container's thread
    // Members are destroyed in reverse order, so the loop still exists while the control is torn
    // down.
    CPLCtrlCtrl control_;
    std::shared_ptr<PrintingSink> sink_;
    // Shared ownership keeps the picture alive after the Variant that delivered it is gone.
    std::shared_ptr<platform::PictureObject> lastPicture_;
};

// Standard input read in slices, so that Ctrl-C is seen while the script waits for a line.
class InterruptibleInput : public std::streambuf {
  protected:
    // The stream calls this when its buffer is used up. Waiting in steps of 100 ms brings the flag
    // back into view even when no signal breaks the poll, and returning end of file makes a
    // blocked getline come back.
    int_type underflow() override {
        while (!InterruptScope::requested()) {
            pollfd p{STDIN_FILENO, POLLIN, 0};
            const int r = ::poll(&p, 1, 100);
            // EINTR is no failure: the next test sends it back to the loop condition, where a flag
            // set by the signal is seen.
            if (r < 0 && errno != EINTR)
                return traits_type::eof();
            if (r <= 0)
                continue;
            // Takes what is there, up to 4096 bytes. That may be part of a line, in which case
            // getline calls again for the rest. A closed pipe reads as 0 bytes, the end of input.
            const ssize_t n = ::read(STDIN_FILENO, buffer_, sizeof buffer_);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return traits_type::eof();
            setg(buffer_, buffer_, buffer_ + n);
            // The byte is returned but not consumed. Conversion through to_int_type keeps a byte
            // of 0xFF at 255, distinct from the end-of-file value.
            return traits_type::to_int_type(buffer_[0]);
        }
        return traits_type::eof();
    }

  private:
    char buffer_[4096];
};

int runScript(Invocation& in) {
    const auto& words = in.positionals();
    if (words.size() > 1)
        return in.usageError("one script file at most");
    // Declared outside both branches, so the control still exists for interrupted() after the
    // input has been closed.
    ScriptHost host(std::cout, std::cerr);
    int status = 0;
    if (words.empty() || words[0] == "-") {
        InterruptibleInput input;
        std::istream stream(&input);
        status = host.run(stream);
    } else {
        std::ifstream file(words[0]);
        if (!file) {
            std::cerr << "tespview script: cannot open " << words[0] << ": " << std::strerror(errno)
                      << std::endl;
            return kExitParse;
        }
        status = host.run(file);
    }
    // An interrupt outranks the status of the last line: a wait it cuts short returns 0, yet the
    // command ends with kExitInterrupted.
    if (InterruptScope::requested())
        return host.interrupted();
    return status;
}

}  // namespace

// The texts repeat numbers from the code and must change with them: 10000 is kDefaultWaitMs, 2 is
// kExitParse and 3 is kExitWaitTimeout.
TESPVIEW_DECLARE_COMMAND({
    .name = "script",
    .arguments = "[FILE]",
    .summary = "drive a control by name with set/get/call/wait/pump/save/load/picture lines "
               "from FILE or standard input",
    .description =
        "Lines:\n"
        "  set PROP VALUE        write a property\n"
        "  get PROP              read a property: PROP = VALUE\n"
        "  call METHOD [ARG...]  invoke a method: METHOD = RESULT, then METHOD.PARAM = VALUE\n"
        "                        for each out-argument\n"
        "  wait EVENT [MS]       run the message loop until EVENT fires (10000 ms)\n"
        "  pump MS               run the message loop for MS milliseconds\n"
        "  save FILE, load FILE  property exchange with a file\n"
        "  picture FILE          save the last picture object a call returned (.jpg or .bmp)\n"
        "  # ...                 a comment\n"
        "Values are decimal or 0x-hex integers, true, false, texts in double quotes with C\n"
        "escapes (\"127.0.0.1\"), and null. An out-argument is ?, a byte buffer\n"
        "file:PATH:SIZE. Every event prints as it fires: event NAME(ARG, ...). A method that\n"
        "fails is no script error: it prints its result, and get errorCode tells why.\n"
        "Ctrl-C closes a session the script opened.\n",
    .interruptible = true,
    .run = runScript,
    .exitStatusHelp = "Exit status:\n"
                      "  0    every line ran\n"
                      "  2    a line cannot be parsed or names no member (the message gives its "
                      "number)\n"
                      "  3    a wait ran out\n"
                      "  130  interrupted (Ctrl-C or SIGTERM); a session it opened was closed\n",
});

}  // namespace tespview::tool
