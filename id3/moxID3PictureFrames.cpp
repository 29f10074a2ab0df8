/*
 * Reads the ID3v2.2 PIC, ID3v2.3/2.4 APIC and GEOB frames from a frame body, then turns their
 * fields into names, value text and field records. Each LoadData first runs its base class's
 * LoadData. It then reads its own fields in frame order with the encoding_ the base leaves, and
 * keeps the rest of the body as the picture or object bytes. The class objects at the top tie each
 * type to its base class object, and both picture frames build their value with PictureValueText.
 */
#include "id3/moxID3PictureFrames.h"

#include "imagedim/moxImageDim.h"
#include "mediainfo/moxText.h"

// Each class object names its type and points at its base class object; constinit makes them
// constant-initialized, so they exist before any dynamic initialization uses them.
constinit const ClassOf<TmoxID3v22PICTag, ID3ItemClass> TmoxID3v22PICTagClass{"TmoxID3v22PICTag",
                                                                              &TmoxID3v22CustomEncodingTagClass};
constinit const ClassOf<TmoxID3v23APICTag, ID3ItemClass> TmoxID3v23APICTagClass{
    "TmoxID3v23APICTag", &TmoxID3v23CustomEncodingMIMETypeTagClass};
constinit const ClassOf<TmoxID3v23GEOBTag, ID3ItemClass> TmoxID3v23GEOBTagClass{
    "TmoxID3v23GEOBTag", &TmoxID3v23CustomEncodingMIMETypeTagClass};

namespace {

// Description, format word and pixel size, each after one blank when something precedes it.
std::u16string PictureValueText(const std::u16string& description, const std::string& format,
                                std::span<const uint8_t> picture) {
  // The text starts from the description, so "Cover", format "image/jpeg" and a 500 by 500 picture
  // give "Cover image/jpeg 500x500", while an empty description starts the text at the format with
  // no leading blank.
  std::u16string text = description;
  const auto append = [&text](const std::u16string& word) {
    if (!text.empty()) text += u' ';
    text += word;
  };
  if (!format.empty()) append(AnsiToText(format));
  // The picture bytes are wrapped in a memory stream so GetImageDim can read them like any other
  // stream.
  TmoxMemoryStream data(picture.data(), picture.size());
  TmoxImageDim dim;
  GetImageDim(data, dim);
  append(AsciiToText(std::to_string(dim.Width) + "x" + std::to_string(dim.Height)));
  return text;
}

}  // namespace

TmoxID3v22PICTag::TmoxID3v22PICTag(const ItemClass& cls, TmoxMediaInfoParentItem* parent)
    : TmoxID3v22CustomEncodingTag(cls, parent) {
  EnterOwnerList(TmoxID3FrameList::PIC);
}

void TmoxID3v22PICTag::LoadData(TmoxStream& body) {
  TmoxID3v22CustomEncodingTag::LoadData(body);
  // The format is three bytes whatever the encoding says.
  imageFormat_ = ReadAnsiString(body, 3);
  pictureType_ = body.ReadByte();
  description_ = ReadTextField(body, encoding_, -1);
  // Everything after the description is the picture, however long.
  pictureData_ = AppendRemaining(body, pictureData_);
}

std::u16string TmoxID3v22PICTag::GetName() const { return PictureTypeName(pictureType_); }

void TmoxID3v22PICTag::DescribeFields(TmoxID3FrameFields& fields) const {
  TmoxID3v22CustomEncodingTag::DescribeFields(fields);
  fields.MimeType = imageFormat_;
  fields.Description = description_;
  fields.EmbeddedData = pictureData_;
}

std::u16string TmoxID3v22PICTag::GetValueText() const {
  return PictureValueText(description_, imageFormat_, pictureData_);
}

TmoxID3v23APICTag::TmoxID3v23APICTag(const ItemClass& cls, TmoxMediaInfoParentItem* parent)
    : TmoxID3v23CustomEncodingMIMETypeTag(cls, parent) {
  EnterOwnerList(TmoxID3FrameList::APIC);
}

void TmoxID3v23APICTag::LoadData(TmoxStream& body) {
  TmoxID3v23CustomEncodingMIMETypeTag::LoadData(body);
  pictureType_ = body.ReadByte();
  description_ = ReadTextField(body, encoding_, -1);
  pictureData_ = AppendRemaining(body, pictureData_);
}

std::u16string TmoxID3v23APICTag::GetName() const { return PictureTypeName(pictureType_); }

void TmoxID3v23APICTag::DescribeFields(TmoxID3FrameFields& fields) const {
  TmoxID3v23CustomEncodingMIMETypeTag::DescribeFields(fields);
  fields.Description = description_;
  fields.EmbeddedData = pictureData_;
}

std::u16string TmoxID3v23APICTag::GetValueText() const {
  return PictureValueText(description_, mimeType_, pictureData_);
}

void TmoxID3v23GEOBTag::LoadData(TmoxStream& body) {
  TmoxID3v23CustomEncodingMIMETypeTag::LoadData(body);
  // The file name comes before the description; it shows only in the value text, not in the
  // described fields.
  fileName_ = ReadTextField(body, encoding_, -1);
  description_ = ReadTextField(body, encoding_, -1);
  objectData_ = AppendRemaining(body, objectData_);
}

void TmoxID3v23GEOBTag::DescribeFields(TmoxID3FrameFields& fields) const {
  TmoxID3v23CustomEncodingMIMETypeTag::DescribeFields(fields);
  fields.Description = description_;
  fields.EmbeddedData = objectData_;
}

std::u16string TmoxID3v23GEOBTag::GetValueText() const {
  std::u16string text = fileName_;
  CommaJoin(text, AnsiToText(mimeType_));
  CommaJoin(text, AsciiToText(std::to_string(objectData_.size()) + " bytes"));
  return text;
}
