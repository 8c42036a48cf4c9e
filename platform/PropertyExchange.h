// Property exchange: a control's persistent values written and read by name, in order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tespview::platform {

// Where secrets (passwords) live instead of the property file. Values are plain texts.
class SecretStore {
  public:
    virtual ~SecretStore() = default;
    // nullopt when the store holds no value under name (or cannot be read).
    virtual std::optional<std::string> read(const std::string& name) = 0;
    // Replaces every value the store holds with these; false when it cannot be written.
    virtual bool writeAll(const std::vector<std::pair<std::string, std::string>>& values) = 0;
};

// The default secret store: a file of name="value" lines readable by its owner only.
class FileSecretStore : public SecretStore {
  public:
    explicit FileSecretStore(std::string path) : path_(std::move(path)) {}
    std::optional<std::string> read(const std::string& name) override;
    bool writeAll(const std::vector<std::pair<std::string, std::string>>& values) override;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// An ordered set of named values as exchanged: every value as its text form.
struct PropertySet {
    struct Entry {
        std::string name;
        std::string value;  // encoded: decimal integer, true/false, or a quoted text
        bool secret = false;
    };
    std::vector<Entry> entries;

    const Entry* find(std::string_view name) const;
};

// One pass of saving or loading. Saving appends each exchanged value to the set; loading
// reads each one back and leaves the variable alone when the name is missing or its value
// is not of the variable's kind.
class PropertyExchange {
  public:
    static PropertyExchange forSave() { return PropertyExchange(true, {}); }
    static PropertyExchange forLoad(PropertySet set) {
        return PropertyExchange(false, std::move(set));
    }

    bool isLoading() const { return !saving_; }
    // How many values this loading pass stored so far: 0 means nothing was read.
    int loaded() const { return loaded_; }
    const PropertySet& set() const { return set_; }
    PropertySet takeSet() { return std::move(set_); }

    // Each returns true when a loaded value was stored (always true when saving).
    bool exchange(const char* name, std::string& value);
    bool exchange(const char* name, int16_t& value);
    bool exchange(const char* name, int32_t& value);
    bool exchange(const char* name, uint32_t& value);
    bool exchangeFlag(const char* name, int32_t& flag);
    // A text that goes to the secret store, never into the property file.
    bool exchangeSecret(const char* name, std::string& value);

  private:
    PropertyExchange(bool saving, PropertySet set) : saving_(saving), set_(std::move(set)) {}
    bool exchangeInteger(const char* name, int64_t& value, int64_t min, int64_t max);
    bool exchangeText(const char* name, std::string& value, bool secret);
    bool stored();

    bool saving_;
    PropertySet set_;
    int loaded_ = 0;
};

// Texts in the property file: double-quoted with C escapes.
std::string quoteText(std::string_view text);
std::optional<std::string> unquoteText(std::string_view quoted);

// Writes set to path as name=value lines (atomically: temporary file and rename). Secret
// entries go to secrets instead; false when either cannot be written.
bool savePropertyFile(const std::string& path, const PropertySet& set, SecretStore& secrets);
// Reads path; lines that do not parse are skipped. Secrets named in secretNames are taken
// from secrets. False when the file cannot be read at all, or when it holds no line of the
// form name=value (random bytes, line ends of CR alone, an empty file): then set is empty.
bool loadPropertyFile(const std::string& path, const std::vector<std::string>& secretNames,
                      SecretStore& secrets, PropertySet& set);
// The default secret file beside a property file.
std::string secretPathFor(const std::string& propertyPath);

}  // namespace tespview::platform
