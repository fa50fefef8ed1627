// Declaration texts of plug-in methods and the type names in them.
#include <cctype>
#include <cstddef>

#include "HostInternal.h"
#include "runtime/host/PluginHost.h"

namespace qjv {

namespace {

// A small scanner over one declaration text: identifiers and the
// punctuation "(", ")" and ",", with blanks between them.
class DeclarationParser {
 public:
  // Both arguments are kept as references, so they must outlive the parser. ParseDeclaration meets
  // this by using the parser as a temporary within a single expression.
  DeclarationParser(const std::string& text, const std::function<const ClassInfo*(const std::string&)>& lookup)
      : text_(text), lookup_(lookup) {}

  // Reads a name, an optional parameter list and an optional result, left to right. "Fill(on As
  // Boolean) As Boolean" gives the name Fill, one parameter and a result; "Fill()" and "Fill" both
  // give no parameters and no result. Errors throw through Fail, so a half-read signature never
  // reaches the caller.
  MethodSig Parse() {
    MethodSig sig;
    sig.declaration = text_;
    sig.name = Identifier("a method name");
    // Without this check "As Boolean" would take "As" for the name and then blame "Boolean".
    if (IsKeyword(sig.name, "As")) Fail("expected a method name before \"As\"");
    if (Accept('(')) {
      if (!Accept(')')) {
        for (;;) {
          ParamSig param;
          param.name = Identifier("a parameter name");
          if (IsKeyword(param.name, "As")) Fail("expected a parameter name before \"As\"");
          for (const auto& earlier : sig.params) {
            if (SameName(earlier.name, param.name)) Fail("parameter \"" + param.name + "\" is declared twice");
          }
          if (!IsKeyword(Identifier("\"As\" after the parameter name"), "As")) {
            Fail("expected \"As\" after parameter \"" + param.name + "\"");
          }
          param.type = Type();
          sig.params.push_back(std::move(param));
          // A comma must be followed by another parameter: "(a As Boolean,)" fails in Identifier
          // on the next round.
          if (Accept(',')) continue;
          if (Accept(')')) break;
          Fail("expected \",\" or \")\"");
        }
      }
    }
    SkipBlanks();
    // Text that cannot start an identifier is left for the check at the end, which reports it.
    if (pos_ < text_.size() && IsIdentifierStart(text_[pos_])) {
      std::string word = Identifier("\"As\"");
      if (!IsKeyword(word, "As")) Fail("unexpected \"" + word + "\"");
      sig.result = Type();
    }
    SkipBlanks();
    if (pos_ < text_.size()) Fail(std::string("unexpected \"") + text_.substr(pos_) + "\" at the end");
    return sig;
  }

 private:
  [[noreturn]] void Fail(const std::string& what) const {
    throw HostError("DeclarationError", "bad declaration \"" + text_ + "\": " + what);
  }

  static bool IsKeyword(const std::string& word, const char* keyword) { return SameName(word, keyword); }

  void SkipBlanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  }

  bool Accept(char c) {
    SkipBlanks();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  static bool IsIdentifierStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
  static bool IsIdentifierPart(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

  std::string Identifier(const char* what) {
    SkipBlanks();
    auto start = pos_;
    if (pos_ >= text_.size() || !IsIdentifierStart(text_[pos_])) Fail(std::string("expected ") + what);
    while (pos_ < text_.size() && IsIdentifierPart(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }

  // Built-in names are tried before the lookup, so a class with the same name as a built-in type
  // cannot be reached from a declaration. The lookup used during registration hands out
  // placeholders instead of null, so unknown classes are not refused here but later, in Load.
  TypeRef Type() {
    std::string name = Identifier("a type name");
    TypeRef type;
    if (auto kind = BuiltinType(name)) {
      type.kind = *kind;
      return type;
    }
    const ClassInfo* cls = lookup_ ? lookup_(name) : nullptr;
    if (!cls) Fail("unknown type \"" + name + "\"");
    type.kind = TypeRef::Kind::Object;
    type.cls = cls;
    return type;
  }

  const std::string& text_;
  const std::function<const ClassInfo*(const std::string&)>& lookup_;
  size_t pos_ = 0;
};

}  // namespace

MethodSig ParseDeclaration(const std::string& text, const std::function<const ClassInfo*(const std::string&)>& lookup) {
  return DeclarationParser(text, lookup).Parse();
}

}  // namespace qjv
