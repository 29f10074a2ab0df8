#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "id3/moxID3Encoding.h"

// The display name of a picture type byte: "Other" to "Publisher/studio logotype", then
// "Picture ID N".
std::u16string PictureTypeName(uint8_t pictureType);

// The ID3v2.2 attached picture: image format, picture type, description, picture data. Its
// name is the picture type; its value the description, the format and the pixel size.
class TmoxID3v22PICTag : public TmoxID3v22CustomEncodingTag {
public:
  TmoxID3v22PICTag(const ItemClass& cls, TmoxMediaInfoParentItem* parent);
  void LoadData(TmoxStream& body) override;
  std::u16string GetName() const override;
  std::u16string GetValueText() const override;
  // The image format as the MIME type, the description and the picture.
  void DescribeFields(TmoxID3FrameFields& fields) const override;
  // Up to three bytes such as JPG or PNG.
  const std::string& ImageFormat() const { return imageFormat_; }
  uint8_t PictureType() const { return pictureType_; }
  const std::u16string& Description() const { return description_; }
  // The picture's bytes, shared with the tag's bytes where the body is read from memory.
  const TmoxBytes& PictureData() const { return pictureData_; }

private:
  std::string imageFormat_;
  uint8_t pictureType_ = 0;
  std::u16string description_;
  TmoxBytes pictureData_;
};

// The ID3v2.3/2.4 attached picture: MIME type, picture type, description, picture data.
class TmoxID3v23APICTag : public TmoxID3v23CustomEncodingMIMETypeTag {
public:
  TmoxID3v23APICTag(const ItemClass& cls, TmoxMediaInfoParentItem* parent);
  void LoadData(TmoxStream& body) override;
  std::u16string GetName() const override;
  std::u16string GetValueText() const override;
  // The MIME type, the description and the picture.
  void DescribeFields(TmoxID3FrameFields& fields) const override;
  uint8_t PictureType() const { return pictureType_; }
  const std::u16string& Description() const { return description_; }
  // The picture's bytes, shared with the tag's bytes where the body is read from memory.
  const TmoxBytes& PictureData() const { return pictureData_; }

private:
  uint8_t pictureType_ = 0;
  std::u16string description_;
  TmoxBytes pictureData_;
};

// The general encapsulated object: MIME type, file name, description, object data. Its name
// is the description; its value the file name, the MIME type and the object's size.
class TmoxID3v23GEOBTag : public TmoxID3v23CustomEncodingMIMETypeTag {
public:
  using TmoxID3v23CustomEncodingMIMETypeTag::TmoxID3v23CustomEncodingMIMETypeTag;
  void LoadData(TmoxStream& body) override;
  std::u16string GetName() const override { return description_; }
  std::u16string GetValueText() const override;
  // The MIME type, the description and the object; the file name is in the value.
  void DescribeFields(TmoxID3FrameFields& fields) const override;
  const std::u16string& FileName() const { return fileName_; }
  const std::u16string& Description() const { return description_; }
  // The object's bytes, shared with the tag's bytes where the body is read from memory.
  const TmoxBytes& ObjectData() const { return objectData_; }

private:
  std::u16string fileName_;
  std::u16string description_;
  TmoxBytes objectData_;
};

extern const ClassOf<TmoxID3v22PICTag, ID3ItemClass> TmoxID3v22PICTagClass;
extern const ClassOf<TmoxID3v23APICTag, ID3ItemClass> TmoxID3v23APICTagClass;
extern const ClassOf<TmoxID3v23GEOBTag, ID3ItemClass> TmoxID3v23GEOBTagClass;
