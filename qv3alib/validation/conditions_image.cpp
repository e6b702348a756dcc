// Conditions written one by one that decide on the kind of image: Image Type
// (0008,0008), the Frame Type (0008,9007) of the frame-type items of
// enhanced multi-frame objects, volumetric properties, pixel presentation,
// the SOP class and the functional-group attributes.
//
// Each row reads its values in the order it tests them and stops as soon as
// the answer is decided, unless it says both values are read first: then a
// value that cannot be had answers 2 before anything is compared.
#include "objects/attribute_list.h"
#include "objects/records.h"
#include "objects/value_retrieval.h"
#include "qv3msg.h"
#include "validation/condition_support.h"
#include "validation/named_conditions.h"

using qv::validation::answer;
using qv::validation::chainInt;
using qv::validation::chainText;
using qv::validation::frameTypeText;
using qv::validation::heldText;
using qv::validation::isPresent;
using qv::validation::kCannotTell;
using qv::validation::kDoesNotHold;
using qv::validation::kHolds;
using qv::validation::objectText;
using qv::validation::ValueText;

namespace {

using Short = ValueText<qv::validation::kShortTextBytes>;
using Long = ValueText<qv::validation::kLongTextBytes>;

constexpr uint32_t kImageType = 0x00080008;
constexpr uint32_t kSopClassUid = 0x00080016;
constexpr uint32_t kVolumetricProperties = 0x00089206;
// Pixel Spacing is the only attribute imagePlaneNotRequired looks at.
constexpr uint32_t kPixelSpacing = 0x00280030;

// Each is compared as a whole text with SOP Class UID values; the PET one is also used alone by an
// Image Type row.
constexpr const char* kLegacyEnhancedCt = "1.2.840.10008.5.1.4.1.1.2.2";
constexpr const char* kLegacyEnhancedMr = "1.2.840.10008.5.1.4.1.1.4.4";
constexpr const char* kLegacyEnhancedPet = "1.2.840.10008.5.1.4.1.1.128.1";

// Image Type value 1 of the object itself begins with ORIGINAL or MIXED and
// `second` value 1 passes `test`; both values are read first.
template <class Test>
int originalOrMixedAnd(int objectId, uint32_t second, Test test) {
  // Both reads happen before either result is tested, so a missing Image Type or a missing second
  // attribute answers 2 even when the other value would already decide 0.
  Short imageType;
  Short other;
  const bool haveImageType = objectText(objectId, kImageType, imageType);
  const bool haveOther = objectText(objectId, second, other);
  if (!haveImageType || !haveOther) return kCannotTell;
  return answer(imageType.beginsWith({"ORIGINAL", "MIXED"}) && test(other));
}

// Image Type found along the chain: its holder and value 1.
template <std::size_t N>
MsgObj* chainImageType(int objectId, ValueText<N>& value1) {
  // The holder is returned so callers can read other attributes from that same object; a holder
  // whose value 1 cannot be read counts as no holder.
  MsgObj* holder = QVI_FindObjectInChain(objectId, kImageType);
  if (holder == nullptr || !heldText(holder, kImageType, 1, value1)) return nullptr;
  return holder;
}

// Image Type value 1 along the chain is exactly one of `firsts`; then
// `second` value 1, also looked up along the chain, passes `test`.
template <class Test>
int chainImageTypeIsAnd(int objectId, std::initializer_list<std::string_view> firsts,
                        uint32_t second, Test test) {
  // Image Type is read first: its absence answers 2, and a value 1 outside `firsts` answers 0
  // without `second` being read.
  Short imageType;
  if (chainImageType(objectId, imageType) == nullptr) return kCannotTell;
  if (!imageType.isAnyOf(firsts)) return kDoesNotHold;
  Short other;
  // `second` is looked up along the chain on its own, so it may come from a different object than
  // Image Type does.
  if (!chainText(objectId, second, other)) return kCannotTell;
  return answer(test(other));
}

// Image Type value 1 along the chain begins with ORIGINAL or MIXED and
// `other` passes `test`; both read first.
template <class Test>
int chainImageTypeBeginsAnd(int objectId, bool haveOther, const Short& other, Test test) {
  // The caller has already read `other`, so a failure of either read answers 2, whichever it is.
  Short imageType;
  const bool haveImageType = chainImageType(objectId, imageType) != nullptr;
  if (!haveImageType || !haveOther) return kCannotTell;
  return answer(imageType.beginsWith({"ORIGINAL", "MIXED"}) && test(other));
}

// Frame Type value 1 is ORIGINAL; then `second` value 1 of the object itself
// passes `test`.
template <class Test>
int frameTypeOriginalAnd(int objectId, uint32_t second, Test test) {
  // frameTypeText reads Frame Type value 1 for the object; failure answers 2, and anything but
  // exactly ORIGINAL answers 0 before `second` is read.
  Short frameType;
  if (!frameTypeText(objectId, frameType)) return kCannotTell;
  if (!(frameType == "ORIGINAL")) return kDoesNotHold;
  Short other;
  if (!objectText(objectId, second, other)) return kCannotTell;
  return answer(test(other));
}

// `absent` is not present in the object (else 0 at once) and Frame Type
// value 1 is `frameType`.
int notPresentAndFrameTypeIs(int objectId, uint32_t absent, std::string_view frameType) {
  // Presence decides first: a present `absent` answers 0 even when Frame Type cannot be read.
  if (isPresent(objectId, absent)) return kDoesNotHold;
  Short value;
  if (!frameTypeText(objectId, value)) return kCannotTell;
  return answer(value == frameType);
}

// Pixel Spacing is absent from the object, or its template information
// makes it Type 3.
bool imagePlaneNotRequired(int objectId) {
  // QVI_GetMessageAttribute fills node on success; any other status is taken as Pixel Spacing
  // being absent.
  TagObj* node = nullptr;
  if (QVI_GetMessageAttribute(objectId, kPixelSpacing, nullptr, &node) != QV_NORMAL_COMPLETION) {
    return true;
  }
  // A present Pixel Spacing without template information (valTag null) counts as required, so this
  // returns false.
  return node->valTag != nullptr && node->valTag->typeCode == kAttributeType3;
}

// The first value of `tag` along the chain as an int is above 0: 2 when it
// is missing or cannot be read.
int chainIntAboveZero(int objectId, uint32_t tag) {
  // Example: a value of 0 or -1 answers 0, 3 answers 1, and a value that cannot be had answers 2.
  int value = 0;
  if (!chainInt(objectId, tag, &value)) return kCannotTell;
  return answer(value > 0);
}

// Test builders for the rows below: each returns a lambda on a Short value; is and isNot compare
// whole texts, while the two begins forms test whether the value starts with any of the prefixes.
auto is(std::string_view text) {
  return [text](const Short& value) { return value == text; };
}
auto isNot(std::string_view text) {
  return [text](const Short& value) { return !(value == text); };
}
auto beginsWith(std::initializer_list<std::string_view> prefixes) {
  return [prefixes](const Short& value) { return value.beginsWith(prefixes); };
}
auto beginsWithNone(std::initializer_list<std::string_view> prefixes) {
  return [prefixes](const Short& value) { return !value.beginsWith(prefixes); };
}

}  // namespace

namespace qv::validation::named {

// --- Image Type value 1 of the object itself -----------------------------------

int A00080008_VAL1_IS_ORIGINAL_OR_MIXED_AND_A00180023_IS_VOLUME(int id, uint32_t, const char*) {
  return originalOrMixedAnd(id, 0x00180023, beginsWith({"VOLUME"}));
}

int A00080008_VAL1_IS_ORIGINAL_OR_MIXED_AND_A00189172_NOT_NONE(int id, uint32_t, const char*) {
  // beginsWithNone passes any value that does not start with NONE.
  return originalOrMixedAnd(id, 0x00189172, beginsWithNone({"NONE"}));
}

int A00080008_VAL1_IS_ORIGINAL_OR_MIXED_AND_A00189170_NOT_NONE(int id, uint32_t, const char*) {
  return originalOrMixedAnd(id, 0x00189170, beginsWithNone({"NONE"}));
}

int A00080008_VAL1_IS_ORIGINAL_OR_MIXED_AND_A00189037_IS_PROSPECTIVE_OR_RETROSPECTIVE(int id,
                                                                                      uint32_t,
                                                                                      const char*) {
  return originalOrMixedAnd(id, 0x00189037, beginsWith({"PROSPECTIVE", "RETROSPECTIVE"}));
}

int A00080008_VAL1_IS_ORIGINAL_OR_MIXED_AND_A00180023_IS_3D(int id, uint32_t, const char*) {
  return originalOrMixedAnd(id, 0x00180023, beginsWith({"3D"}));
}

// Unlike the rows built on originalOrMixedAnd, this one reads in order and compares exactly: Image
// Type other than exactly ORIGINAL or MIXED answers 0 without (0018,9054) being read.
int A00080008_VAL1_IS_ORIGINAL_OR_MIXED_AND_A00189054_NOT_NONE(int id, uint32_t, const char*) {
  Short imageType;
  if (!objectText(id, kImageType, imageType)) return kCannotTell;
  if (!imageType.isAnyOf({"ORIGINAL", "MIXED"})) return kDoesNotHold;
  Short other;
  if (!objectText(id, 0x00189054, other)) return kCannotTell;
  return answer(!(other == "NONE"));
}

int A00189170_NOT_NONE_REALTIME_OR_BREATH_HOLD_AND_A00080008_ORIGINAL_OR_MIXED(int id, uint32_t,
                                                                               const char*) {
  // Never "cannot tell": a value that cannot be had answers 0.
  Short technique;
  Short imageType;
  const bool haveTechnique = objectText(id, 0x00189170, technique);
  const bool haveImageType = objectText(id, kImageType, imageType);
  // All four tests are joined by &&, so a failed read ends in 0; the technique test is on
  // prefixes, not whole texts.
  return answer(haveTechnique && haveImageType &&
                !technique.beginsWith({"NONE", "REALTIME", "BREATH_HOLD"}) &&
                imageType.beginsWith({"ORIGINAL", "MIXED"}));
}

// Image Type must be exactly ORIGINAL, so MIXED answers 0; both values are read before either is
// tested.
int A00080008_VAL1_IS_ORIGINAL_AND_A00080016_NOT_LEGACY_CONVERTED_ENHANCED_PET(int id, uint32_t,
                                                                               const char*) {
  Long imageType;
  Long sopClass;
  const bool haveImageType = objectText(id, kImageType, imageType);
  const bool haveSopClass = objectText(id, kSopClassUid, sopClass);
  if (!haveImageType || !haveSopClass) return kCannotTell;
  return answer(imageType == "ORIGINAL" && !(sopClass == kLegacyEnhancedPet));
}

// As the PET row, but MIXED also passes and the excluded SOP class is the legacy converted
// enhanced MR one.
int A00080008_VAL1_IS_ORIGINAL_OR_MIXED_AND_A00080016_NOT_LEGACY_CONVERTED_ENHANCED_MR(
    int id, uint32_t, const char*) {
  Long imageType;
  Long sopClass;
  const bool haveImageType = objectText(id, kImageType, imageType);
  const bool haveSopClass = objectText(id, kSopClassUid, sopClass);
  if (!haveImageType || !haveSopClass) return kCannotTell;
  return answer(imageType.isAnyOf({"ORIGINAL", "MIXED"}) && !(sopClass == kLegacyEnhancedMr));
}

// --- Image Type found along the chain -------------------------------------------

int A00080008_VAL1_IS_ORIGINAL_OR_MIXED(int id, uint32_t, const char*) {
  // Image Type is taken along the chain and matched exactly against ORIGINAL or MIXED, not by
  // prefix.
  Short imageType;
  if (chainImageType(id, imageType) == nullptr) return kCannotTell;
  return answer(imageType.isAnyOf({"ORIGINAL", "MIXED"}));
}

// This row and the next share one helper, so a missing (0054,0202) answers 2 for both, not 1 for
// the negated form.
int A00080008_VAL1_IS_ORIGINAL_AND_A00540202_IS_NOT_STATIONARY(int id, uint32_t, const char*) {
  return chainImageTypeIsAnd(id, {"ORIGINAL"}, 0x00540202, isNot("STATIONARY"));
}

int A00080008_VAL1_IS_ORIGINAL_AND_A00540202_IS_STATIONARY(int id, uint32_t, const char*) {
  return chainImageTypeIsAnd(id, {"ORIGINAL"}, 0x00540202, is("STATIONARY"));
}

// Unlike chainImageTypeIsAnd, the second attribute is read from the object found to hold Image
// Type rather than looked up along the chain again.
int A00080008_VAL1_IS_ORIGINAL_AND_A00181134_IS_DYNAMIC(int id, uint32_t, const char*) {
  Short imageType;
  MsgObj* holder = chainImageType(id, imageType);
  if (holder == nullptr) return kCannotTell;
  if (!(imageType == "ORIGINAL")) return kDoesNotHold;
  Short motion;  // of the object that holds Image Type
  if (!heldText(holder, 0x00181134, 1, motion)) return kCannotTell;
  return answer(motion == "DYNAMIC");
}

int A00080008_VAL_4_IS_TRANSMISSION_AND_VAL_3_IS_NOT_TOMO_OR_GATED_TOMO_OR_RECON_TOMO_OR_RECON_GATED_TOMO(
    int id, uint32_t, const char*) {
  MsgObj* holder = QVI_FindObjectInChain(id, kImageType);
  if (holder == nullptr) return kCannotTell;
  // All four values are read before any test, so an Image Type with fewer than four values answers
  // 2. Example: ORIGINAL, PRIMARY, TOMO, TRANSMISSION answers 0; with STATIC as value 3 it answers
  // 1.
  Short values[4];
  for (int n = 0; n < 4; ++n) {
    if (!heldText(holder, kImageType, n + 1, values[n])) return kCannotTell;
  }
  return answer(values[3] == "TRANSMISSION" &&
                !values[2].isAnyOf({"TOMO", "GATED TOMO", "RECON TOMO", "RECON GATED TOMO"}));
}

// The contrast value is read along the chain before the helper reads Image Type, so either failure
// answers 2.
int A00080008_VAL1_IS_ORIGINAL_OR_MIXED_AND_A00189037_IS_NOT_NONE(int id, uint32_t, const char*) {
  Short contrast;
  const bool haveContrast = chainText(id, 0x00189037, contrast);
  return chainImageTypeBeginsAnd(id, haveContrast, contrast, beginsWithNone({"NONE"}));
}

// Exact matches here, unlike the prefix tests of the rows on chainImageTypeBeginsAnd.
int A00080008_VAL1_IS_ORIGINAL_OR_MIXED_AND_A00189032_IS_RECTILINEAR(int id, uint32_t,
                                                                     const char*) {
  return chainImageTypeIsAnd(id, {"ORIGINAL", "MIXED"}, 0x00189032, is("RECTILINEAR"));
}

int A00080008_VAL1_IS_ORIGINAL_OR_MIXED_AND_A00189170_IS_NOT_NONE_OR_REALTIME_OR_BREATH_HOLD(
    int id, uint32_t, const char*) {
  return chainImageTypeIsAnd(id, {"ORIGINAL", "MIXED"}, 0x00189170, [](const Short& value) {
    return !value.isAnyOf({"NONE", "REALTIME", "BREATH_HOLD"});
  });
}

int A00080008_VAL1_IS_ORIGINAL_OR_MIXED_AND_A00189014_IS_YES(int id, uint32_t, const char*) {
  Short flow;
  const bool haveFlow = chainText(id, 0x00189014, flow);
  return chainImageTypeBeginsAnd(id, haveFlow, flow, beginsWith({"YES"}));
}

// The mode comes from the validated object itself, while Image Type is found along the chain.
int A00080008_VAL1_IS_ORIGINAL_OR_MIXED_AND_A00189302_IS_NOT_CONSTANT_ANGLE(int id, uint32_t,
                                                                            const char*) {
  Short mode;  // of the validated object itself
  const bool haveMode = objectText(id, 0x00189302, mode);
  return chainImageTypeBeginsAnd(id, haveMode, mode, beginsWithNone({"CONSTANT_ANGLE"}));
}

int A00080008_VAL1_IS_ORIGINAL_AND_A00189474_IS_YES(int id, uint32_t, const char*) {
  return chainImageTypeIsAnd(id, {"ORIGINAL"}, 0x00189474, is("YES"));
}

// The SOP class is read from the object that holds Image Type, and only after Image Type has
// passed.
int A00080008_VAL1_IS_ORIGINAL_OR_MIXED_AND_A00080016_NOT_LEGACY_CONVERTED_ENHANCED_CT(
    int id, uint32_t, const char*) {
  Long imageType;
  MsgObj* holder = chainImageType(id, imageType);
  if (holder == nullptr) return kCannotTell;
  if (!imageType.isAnyOf({"ORIGINAL", "MIXED"})) return kDoesNotHold;
  Long sopClass;  // of the object that holds Image Type
  if (!heldText(holder, kSopClassUid, 1, sopClass)) return kCannotTell;
  return answer(!(sopClass == kLegacyEnhancedCt));
}

// DERIVED answers 1 at once without (0008,0068) being read; only ORIGINAL goes on to read it along
// the chain, and any other value 1 answers 0.
int A00080008_VAL1_IS_ORIGINAL_AND_A00080068_IS_FOR_PRESENTATION_OR_A00080008_VAL1_IS_DERIVED(
    int id, uint32_t, const char*) {
  Short imageType;
  if (chainImageType(id, imageType) == nullptr) return kCannotTell;
  if (imageType == "DERIVED") return kHolds;
  if (!(imageType == "ORIGINAL")) return kDoesNotHold;
  Short intent;
  if (!chainText(id, 0x00080068, intent)) return kCannotTell;
  return answer(intent == "FOR PRESENTATION");
}

// --- Frame Type of the frame-type item ------------------------------------------

int A00089007_IS_ORIGINAL(int id, uint32_t, const char*) {
  // frameTypeText chooses the item whose Frame Type is read; its failure answers 2.
  Short frameType;
  if (!frameTypeText(id, frameType)) return kCannotTell;
  return answer(frameType == "ORIGINAL");
}

// Forwards unchanged to A00089007_IS_ORIGINAL, so both names always give the same answer.
int A00089007_IS_ORIGINAL_FOR_TESTING_ONLY(int id, uint32_t tag, const char* argument) {
  return A00089007_IS_ORIGINAL(id, tag, argument);
}

int A00089007_IS_DERIVED_AND_A00189317_NOT_PRESENT(int id, uint32_t, const char*) {
  // The frame type is read before the presence test.
  Short frameType;
  if (!frameTypeText(id, frameType)) return kCannotTell;
  // So, unlike notPresentAndFrameTypeIs, a present (0018,9317) answers 2 rather than 0 when Frame
  // Type cannot be read.
  return answer(!isPresent(id, 0x00189317) && frameType == "DERIVED");
}

// This row and the next go through notPresentAndFrameTypeIs, which tests presence first.
int A00089007_IS_ORIGINAL_AND_A00189317_NOT_PRESENT(int id, uint32_t, const char*) {
  return notPresentAndFrameTypeIs(id, 0x00189317, "ORIGINAL");
}

int A00089007_IS_ORIGINAL_AND_A00181100_NOT_PRESENT(int id, uint32_t, const char*) {
  return notPresentAndFrameTypeIs(id, 0x00181100, "ORIGINAL");
}

int A00089007_IS_ORIGINAL_AND_A00189302_IS_CONSTANT_ANGLE(int id, uint32_t, const char*) {
  return frameTypeOriginalAnd(id, 0x00189302, is("CONSTANT_ANGLE"));
}

// It shares frameTypeOriginalAnd with the previous row, so a missing (0018,9302) answers 2 for
// both the test and its negation.
int A00089007_IS_ORIGINAL_AND_A00189302_IS_NOT_CONSTANT_ANGLE(int id, uint32_t, const char*) {
  return frameTypeOriginalAnd(id, 0x00189302, isNot("CONSTANT_ANGLE"));
}

int A00089007_IS_ORIGINAL_AND_A00189302_IS_SPIRAL(int id, uint32_t, const char*) {
  return frameTypeOriginalAnd(id, 0x00189302, is("SPIRAL"));
}

int A00089007_IS_ORIGINAL_AND_A00189302_IS_CONSTANT_ANGLE_OR_SPIRAL(int id, uint32_t, const char*) {
  return frameTypeOriginalAnd(id, 0x00189302, [](const Short& value) {
    return value.isAnyOf({"SPIRAL", "CONSTANT_ANGLE"});
  });
}

int A00089007_IS_ORIGINAL_AND_A00189323_IS_NOT_NONE(int id, uint32_t, const char*) {
  return frameTypeOriginalAnd(id, 0x00189323, isNot("NONE"));
}

int A00089007_IS_ORIGINAL_AND_A00189010_IS_NOT_NONE(int id, uint32_t, const char*) {
  return frameTypeOriginalAnd(id, 0x00189010, isNot("NONE"));
}

int A00089007_IS_ORIGINAL_AND_A00181160_IS_NOT_NONE(int id, uint32_t, const char*) {
  return frameTypeOriginalAnd(id, 0x00181160, isNot("NONE"));
}

int A00089007_IS_ORIGINAL_AND_A00189081_IS_YES(int id, uint32_t, const char*) {
  return frameTypeOriginalAnd(id, 0x00189081, is("YES"));
}

int A00089007_IS_ORIGINAL_AND_A00189077_IS_YES(int id, uint32_t, const char*) {
  return frameTypeOriginalAnd(id, 0x00189077, is("YES"));
}

int A00089007_IS_ORIGINAL_AND_A00189009_IS_YES(int id, uint32_t, const char*) {
  return frameTypeOriginalAnd(id, 0x00189009, is("YES"));
}

int A00089007_IS_ORIGINAL_AND_A00189769_IS_YES(int id, uint32_t, const char*) {
  return frameTypeOriginalAnd(id, 0x00189769, is("YES"));
}

// Written out in full because (0018,9008) is looked up along the chain, whereas
// frameTypeOriginalAnd reads the object alone.
int A00089007_IS_ORIGINAL_AND_A00189008_IS_GRADIENT_OR_BOTH(int id, uint32_t, const char*) {
  Short frameType;
  if (!frameTypeText(id, frameType)) return kCannotTell;
  if (!(frameType == "ORIGINAL")) return kDoesNotHold;
  Short echo;
  if (!chainText(id, 0x00189008, echo)) return kCannotTell;
  return answer(echo.isAnyOf({"GRADIENT", "BOTH"}));
}

int A00089007_IS_ORIGINAL_AND_A00089206_IS_NOT_DISTORTED(int id, uint32_t, const char*) {
  // Volumetric Properties, as the name says; both values read first.
  Short frameType;
  Short properties;
  const bool haveFrameType = frameTypeText(id, frameType);
  // The properties read is skipped when Frame Type fails, which answers 2 either way; with both
  // read, a frame type other than ORIGINAL answers 0.
  const bool haveProperties = haveFrameType && objectText(id, kVolumetricProperties, properties);
  if (!haveFrameType || !haveProperties) return kCannotTell;
  return answer(frameType == "ORIGINAL" && !(properties == "DISTORTED"));
}

// Frame Type must be exactly ORIGINAL before the SOP class is read along the chain and compared
// with the three legacy converted classes and one more literal UID.
int A00089007_IS_ORIGINAL_AND_A00080016_NOT_LEGACY_CONVERTED_ENHANCED_MR_CT_PET_OR_VL_WHOLE_SLIDE_MICRO(
    int id, uint32_t, const char*) {
  Long frameType;
  if (!frameTypeText(id, frameType)) return kCannotTell;
  if (!(frameType == "ORIGINAL")) return kDoesNotHold;
  Long sopClass;
  if (!chainText(id, kSopClassUid, sopClass)) return kCannotTell;
  return answer(!sopClass.isAnyOf({kLegacyEnhancedCt, kLegacyEnhancedMr, kLegacyEnhancedPet,
                                   "1.2.840.10008.5.1.4.1.1.77.1.6"}));
}

// A Frame Type that cannot be read answers 2 without Image Type being tried; ORIGINAL answers 1;
// anything else gets the Image Type row's answer, where Image Type must be exactly ORIGINAL and
// (0018,9361) YES.
int A00089007_IS_ORIGINAL_OR_A00080008_IS_ORIGINAL_AND_A00189361_IS_YES(int id, uint32_t,
                                                                        const char*) {
  Short frameType;
  if (!frameTypeText(id, frameType)) return kCannotTell;
  if (frameType == "ORIGINAL") return kHolds;
  return chainImageTypeIsAnd(id, {"ORIGINAL"}, 0x00189361, is("YES"));
}

// Volumetric Properties is read from the item QVI_FindFrameTypeItemSix returns; no item or no
// readable value answers 2.
int A00089206_IS_VOLUME_OR_SAMPLED(int id, uint32_t, const char*) {
  MsgObj* item = QVI_FindFrameTypeItemSix(id);
  Short properties;
  if (item == nullptr || !heldText(item, kVolumetricProperties, 1, properties)) {
    return kCannotTell;
  }
  return answer(properties.beginsWith({"VOLUME", "SAMPLED"}));
}

// --- Other image conditions -----------------------------------------------------

int A00089206_IS_NOT_DISTORTED_OR_SAMPLED(int id, uint32_t, const char*) {
  // Read from the object itself; a value starting with DISTORTED or SAMPLED answers 0.
  Short properties;
  if (!objectText(id, kVolumetricProperties, properties)) return kCannotTell;
  return answer(!properties.beginsWith({"DISTORTED", "SAMPLED"}));
}

// Both values are read before either prefix test, so either failure answers 2.
int A00089206_IS_VOLUME_AND_A00089207_IS_NONE(int id, uint32_t, const char*) {
  Short properties;
  Short basedCalculation;
  const bool haveProperties = objectText(id, kVolumetricProperties, properties);
  const bool haveCalculation = objectText(id, 0x00089207, basedCalculation);
  if (!haveProperties || !haveCalculation) return kCannotTell;
  return answer(properties.beginsWith({"VOLUME"}) && basedCalculation.beginsWith({"NONE"}));
}

// The presentation must begin with TRUE_COLOR before (0028,2002) is read; then a value starting
// with any of the three color space prefixes holds.
int A00089205_IS_TRUE_COLOR_AND_STANDARD_COLOR_SPACE_USED(int id, uint32_t, const char*) {
  Short presentation;
  if (!objectText(id, 0x00089205, presentation)) return kCannotTell;
  if (!presentation.beginsWith({"TRUE_COLOR"})) return kDoesNotHold;
  Short colorSpace;
  if (!objectText(id, 0x00282002, colorSpace)) return kCannotTell;
  return answer(colorSpace.beginsWith({"SRGB", "ADOBERGB", "ROMMRGB"}));
}

// Presence is tested first, so a present (0054,0410) answers 0 without the SOP class being read.
int A00540410_NOT_PRESENT_AND_SOP_CLASS_IS_CT_OR_MR_OR_ENH_CT_OR_ENH_MR_OE_ENH_COLOR_MR_OR_MR_SPECTR(
    int id, uint32_t, const char*) {
  if (isPresent(id, 0x00540410)) return kDoesNotHold;
  // Any other SOP class cannot be told: this row never answers 0 once the
  // attribute is absent.
  ValueText<qv::validation::kUidTextBytes> sopClass;
  if (!objectText(id, kSopClassUid, sopClass)) return kCannotTell;
  return sopClass.isAnyOf({"1.2.840.10008.5.1.4.1.1.2", "1.2.840.10008.5.1.4.1.1.4",
                           "1.2.840.10008.5.1.4.1.1.2.1", "1.2.840.10008.5.1.4.1.1.4.1",
                           "1.2.840.10008.5.1.4.1.1.4.3", "1.2.840.10008.5.1.4.1.1.4.2"})
             ? kHolds
             : kCannotTell;
}

// Read along the chain and compared exactly with the three legacy converted UIDs, so any other
// readable class answers 1.
int A00080016_IS_NOT_LEGACY_CONVERTED_ENHANCED_CT_OR_MR_OR_PET(int id, uint32_t, const char*) {
  Long sopClass;
  if (!chainText(id, kSopClassUid, sopClass)) return kCannotTell;
  return answer(!sopClass.isAnyOf({kLegacyEnhancedCt, kLegacyEnhancedMr, kLegacyEnhancedPet}));
}

// A SOP class that cannot be read, or any other class, falls through to the count test instead of
// answering 2.
int A00080016_ENHANCED_PET_OR_A00189621_PRESENT(int id, uint32_t, const char*) {
  ValueText<qv::validation::kLargeTextBytes> sopClass;
  if (chainText(id, kSopClassUid, sopClass) && sopClass == "1.2.840.10008.5.1.4.1.1.130") {
    return kHolds;
  }
  // Example: (0018,9621) read as 2 answers 1, as 0 answers 0, and missing answers 2.
  return chainIntAboveZero(id, 0x00189621);
}

// Presence of (0020,9056) in the object itself answers 1 at once; otherwise the chain value of
// (0018,9621) decides.
int A00209056_OR_A00189621_PRESENT(int id, uint32_t, const char*) {
  if (isPresent(id, 0x00209056)) return kHolds;
  return chainIntAboveZero(id, 0x00189621);
}

// Holds only when the value found along the chain reads as an int above 0; a present 0 answers 0.
int A00209222_EXISTS(int id, uint32_t, const char*) {
  return chainIntAboveZero(id, 0x00209222);
}

// Both values are read along the chain before testing; the organization is a prefix test and the
// count must be at least 2, so 1 answers 0.
int A00209311_IS_TILED_FULL_AND_A00480303_IS_GREATER_THAN_1(int id, uint32_t, const char*) {
  Short organization;
  int focalPlanes = 0;
  const bool haveOrganization = chainText(id, 0x00209311, organization);
  const bool haveFocalPlanes = chainInt(id, 0x00480303, &focalPlanes);
  if (!haveOrganization || !haveFocalPlanes) return kCannotTell;
  return answer(organization.beginsWith({"TILED_FULL"}) && focalPlanes >= 2);
}

// Any one of the three being absent makes it hold; it never answers 2.
int PIXEL_MEASURES_OR_PLANE_POSITION_OR_PLANE_ORIENTATION_NOT_PRESENT(int id, uint32_t,
                                                                      const char*) {
  return answer(!isPresent(id, 0x00209113) || !isPresent(id, 0x00209116) ||
                !isPresent(id, 0x00289110));
}

// Never answers 2, since imagePlaneNotRequired gives only true or false.
int IMAGE_PART_OF_SERIES_WHICH_DOES_NOT_REQUIRE_IMAGE_PLANE_MODULE(int id, uint32_t, const char*) {
  return answer(imagePlaneNotRequired(id));
}

int A00280034_NOT_1_TO_1_AND_IMAGE_PLANE_MODULE_NOT_APPLICABLE_TO_IMAGE(int id, uint32_t,
                                                                        const char*) {
  // When Pixel Spacing is required, the row answers 0 before (0028,0034) is read.
  if (!imagePlaneNotRequired(id)) return kDoesNotHold;
  const qv::validation::CursorKeeper keep(id, 0x00280034);
  int vertical = 0;
  int horizontal = 0;
  // The two values of (0028,0034) are read in turn, 1 starting at the first and 0 taking the next;
  // either failing answers 2.
  if (QVI_GetMessageValue(1, id, 0x00280034, Int, sizeof(int), &vertical) != QV_NORMAL_COMPLETION ||
      QVI_GetMessageValue(0, id, 0x00280034, Int, sizeof(int), &horizontal) !=
          QV_NORMAL_COMPLETION) {
    return kCannotTell;
  }
  // Example: 1 and 1 answer 0; 4 and 3, or 1 and 2, answer 1.
  return answer(!(vertical == 1 && horizontal == 1));
}

}  // namespace qv::validation::named
