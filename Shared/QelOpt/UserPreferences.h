#ifndef BRELLOW_SHARED_QELOPT_USERPREFERENCES_H
#define BRELLOW_SHARED_QELOPT_USERPREFERENCES_H

#include "Shared/QelEncoding/QelFilePath.h"
#include "Shared/QelEncoding/QelUtf8String.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

typedef std::vector<QelFilePath> QelFilePathList;

// The typed key/value store behind every user preference. A read gives the
// stored value, else the default registered for the key, else the type's
// zero value. Defaults live in memory only and are never stored.
class UserPreferences {
 public:
  UserPreferences() = default;
  virtual ~UserPreferences() = default;
  UserPreferences(const UserPreferences&) = delete;
  UserPreferences& operator=(const UserPreferences&) = delete;

  virtual int GetInt(const QelUtf8String& key);
  virtual bool GetOverrideInt(const QelUtf8String& key, int& value) = 0;
  virtual bool SetInt(const QelUtf8String& key, int value) = 0;
  virtual void SetDefaultInt(const QelUtf8String& key, int value);
  virtual int GetDefaultInt(const QelUtf8String& key);

  virtual int64_t GetInt64(const QelUtf8String& key);
  virtual bool GetOverrideInt64(const QelUtf8String& key, int64_t& value) = 0;
  virtual bool SetInt64(const QelUtf8String& key, int64_t value) = 0;
  virtual void SetDefaultInt64(const QelUtf8String& key, int64_t value);
  virtual int64_t GetDefaultInt64(const QelUtf8String& key);

  // Booleans are stored as the integers 1 and 0; any non-zero integer reads
  // as true. Their defaults have a table of their own.
  virtual bool GetBool(const QelUtf8String& key);
  virtual bool GetOverrideBool(const QelUtf8String& key, bool& value);
  virtual bool SetBool(const QelUtf8String& key, bool value);
  virtual void SetDefaultBool(const QelUtf8String& key, bool value);
  virtual bool GetDefaultBool(const QelUtf8String& key);

  virtual void GetString(const QelUtf8String& key, QelUtf8String& value);
  virtual bool GetOverrideString(const QelUtf8String& key, QelUtf8String& value) = 0;
  virtual bool SetString(const QelUtf8String& key, const QelUtf8String& value) = 0;
  virtual void SetDefaultString(const QelUtf8String& key, const QelUtf8String& value);
  virtual void GetDefaultString(const QelUtf8String& key, QelUtf8String& value);

  virtual void GetSecureString(const QelUtf8String& key, QelUtf8String& value);
  virtual bool GetOverrideSecureString(const QelUtf8String& key, QelUtf8String& value) = 0;
  virtual bool SetSecureString(const QelUtf8String& key, const QelUtf8String& value) = 0;
  virtual void SetDefaultSecureString(const QelUtf8String& key, const QelUtf8String& value);
  virtual void GetDefaultSecureString(const QelUtf8String& key, QelUtf8String& value);
  virtual void DeleteSecureString(const QelUtf8String& key);

  // Lists are stored as one text, the elements joined with "|"; reading
  // appends to `value` without clearing it.
  virtual void GetStringList(const QelUtf8String& key, QelFilePathList& value);
  virtual bool GetOverrideStringList(const QelUtf8String& key, QelFilePathList& value) = 0;
  virtual bool SetStringList(const QelUtf8String& key, const QelFilePathList& value) = 0;
  virtual void SetDefaultStringList(const QelUtf8String& key, const QelFilePathList& value);
  virtual void GetDefaultStringList(const QelUtf8String& key, QelFilePathList& value);

  virtual void Flush() = 0;
  // True while the store is usable; the error text goes to `error` if given.
  virtual bool IsInitialized(QelUtf8String* error);

  // The stored text of a list. An element holding "|" has it escaped with
  // "\"; lists without "|" in their elements keep the plain joined text.
  static std::string JoinList(const QelFilePathList& list);
  // Splits a stored list text; the inverse of JoinList.
  static std::vector<std::string> SplitList(const std::string& text);

 protected:
  // The list encoding shared by the stores, on top of GetString and SetString.
  bool ReadStringList(const QelUtf8String& key, QelFilePathList& value);
  bool WriteStringList(const QelUtf8String& key, const QelFilePathList& value);

  void SetInitializationError(const char* text) { _initializationError = QelUtf8String(text); }

 private:
  static std::string KeyOf(const QelUtf8String& key) { return std::string(key.GetBytes()); }

  std::map<std::string, int> _intDefaults;
  std::map<std::string, int64_t> _int64Defaults;
  std::map<std::string, bool> _boolDefaults;
  std::map<std::string, QelUtf8String> _stringDefaults;
  std::map<std::string, QelUtf8String> _secureStringDefaults;
  std::map<std::string, QelFilePathList> _stringListDefaults;
  QelUtf8String _initializationError;
};

#endif
