// The canvas: which document a canvas belongs to.

export interface CanvasBackend {
  claimCanvasOwnership(canvasSlug: string, documentId: string): Promise<null>;
}
