#pragma once

#include <string_view>
#include <tuple>

// Describing a record for the JSON codec (api/json_codec.h): specialise JsonFields for it with a
// tuple of entries in field order, e.g.
//
//   template <> struct JsonFields<Replica> {
//     static constexpr auto kList = std::tuple{JsonKey("id", &Replica::Id), JsonKey("name", &Replica::Name)};
//   };
//
// This header stays free of the JSON library so that the record headers are cheap to include.

namespace nubo::api {

enum class JsonRule {
  kAlways,     // written even when empty
  kOmitEmpty,  // left out when it holds the empty text, or is an absent optional
  kTextAsZero, // a JSON text where a number is expected reads as 0 (a named port)
};

template <typename Record, typename Member> struct JsonField {
  std::string_view key;
  Member Record::*member;
  JsonRule rule;
};

// A record whose keys sit at the level of the enclosing object rather than under a key of their own.
template <typename Record, typename Member> struct JsonEmbedded { Member Record::*member; };

template <typename Record, typename Member>
constexpr JsonField<Record, Member> JsonKey(std::string_view key, Member Record::*member,
                                            JsonRule rule = JsonRule::kAlways) {
  return {key, member, rule};
}

template <typename Record, typename Member>
constexpr JsonEmbedded<Record, Member> JsonEmbed(Member Record::*member) {
  return {member};
}

template <typename T> struct JsonFields {};

template <typename T>
concept JsonRecord = requires {
  JsonFields<T>::kList;
};

} // namespace nubo::api
