#pragma once

// What the display fit reads and writes of an image control: its picture's size, then its own
// size and place, in the order the fit writes them. The widget implements it; tests fake it.
class TControleImage {
public:
    virtual ~TControleImage() = default;
    virtual int PictureWidth() const = 0;
    virtual int PictureHeight() const = 0;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    virtual void SetWidth(int width) = 0;
    virtual void SetHeight(int height) = 0;
    virtual void SetTop(int top) = 0;
    virtual void SetLeft(int left) = 0;
};
